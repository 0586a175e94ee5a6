import { fileURLToPath } from 'node:url';
import vue from '@vitejs/plugin-vue';
import { defineConfig } from 'vitest/config';

// The executable carries exactly two files: index.html and one script that holds all logic,
// styles, icons and images. Everything here serves that shape.
export default defineConfig({
  base: './',
  publicDir: false,
  plugins: [vue()],
  resolve: {
    alias: [
      // The runtime-only build, also under test: the full build compiles templates with
      // `new Function`, which the page's content security policy forbids.
      {
        find: /^vue$/,
        replacement: fileURLToPath(new URL('./node_modules/vue/dist/vue.runtime.esm-bundler.js', import.meta.url)),
      },
    ],
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: () => true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/[name]-[hash].js',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    // The grid's row-height test reads its style sheet as written.
    css: { include: [/grid\.css/] },
  },
});
