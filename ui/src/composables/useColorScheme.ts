// Light or dark: the theme preference, with "System" following the system's dark-mode setting
// as it changes.
import { type ComputedRef, computed, onBeforeUnmount, onMounted, ref } from 'vue';
import type { Theme } from '../stores';

export interface ColorScheme {
  /** True when the page is to be dark. */
  dark: ComputedRef<boolean>;
}

/** Follows the system setting from mount to unmount; `theme` reads the live preference. */
export function useColorScheme(theme: () => Theme): ColorScheme {
  const query = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  const systemDark = ref(query ? query.matches : false);
  function onChange(event: MediaQueryListEvent) {
    systemDark.value = event.matches;
  }
  onMounted(() => query?.addEventListener('change', onChange));
  onBeforeUnmount(() => query?.removeEventListener('change', onChange));
  const dark = computed(() => {
    const chosen = theme();
    return chosen === 'System' ? systemDark.value : chosen === 'Dark';
  });
  return { dark };
}
