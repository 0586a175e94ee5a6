import { beforeEach, describe, expect, it } from 'vitest';
import { defineComponent, h } from 'vue';
import shell from '../index.html?raw';
import { mountPage } from './mount';

const Root = defineComponent({ render: () => h('p', { class: 'probe' }, 'hello') });

describe('mountPage', () => {
  beforeEach(() => {
    document.body.innerHTML = '';
  });

  it('renders into an open shadow root styled by one adopted sheet', () => {
    document.body.innerHTML = '<div id="other"></div><div data-korvelle></div>';
    const shadow = mountPage(document, ':host{display:block}', { desktop: { styles: '.x{color:red}' } }, Root);
    const element = document.querySelector('[data-korvelle]')!;
    expect(shadow).toBe(element.shadowRoot);
    expect(shadow!.mode).toBe('open');
    expect(shadow!.adoptedStyleSheets).toHaveLength(1);
    const rules = [...shadow!.adoptedStyleSheets[0]!.cssRules].map((rule) => rule.cssText.replace(/\s/g, ''));
    expect(rules).toEqual([':host{display:block;}', '.x{color:red;}']);
    expect(shadow!.querySelector('div > p.probe')?.textContent).toBe('hello');
    // Nothing leaks into the light tree.
    expect(element.children).toHaveLength(0);
  });

  it('uses the first match of either selector in document order', () => {
    document.body.innerHTML = '<div class="pm pm-sql" id="embed"></div><div data-korvelle id="desk"></div>';
    mountPage(document, '', {}, Root);
    expect(document.getElementById('embed')!.shadowRoot).not.toBeNull();
    expect(document.getElementById('desk')!.shadowRoot).toBeNull();
  });

  it('does nothing without a mount element, and renders only once', () => {
    expect(mountPage(document, '', {}, Root)).toBeNull();
    document.body.innerHTML = '<div data-korvelle></div>';
    const first = mountPage(document, '', {}, Root);
    expect(mountPage(document, '', {}, Root)).toBeNull();
    expect(first!.querySelectorAll('p.probe')).toHaveLength(1);
  });
});

describe('index.html', () => {
  const page = new DOMParser().parseFromString(shell, 'text/html');

  it('holds the page shell in order', () => {
    expect(page.documentElement.lang).toBe('en');
    expect(page.title).toBe('Korvelle');
    const head = [...page.head.children].map((node) => node.tagName.toLowerCase());
    expect(head).toEqual(['meta', 'meta', 'title', 'style', 'script']);
    expect(page.head.children[0]!.getAttribute('charset')).toBe('UTF-8');
    expect(page.querySelector('meta[name="viewport"]')!.getAttribute('content')).toBe(
      'width=device-width, initial-scale=1',
    );
    const style = page.querySelector('style')!;
    expect(style.getAttribute('nonce')).toBe('__KORVELLE_STYLE_NONCE__');
    expect(style.textContent).toBe('body{margin:0}');
    const script = page.querySelector('script')!;
    expect(script.getAttribute('type')).toBe('module');
    expect(script.getAttribute('crossorigin')).toBe('');
    const mount = [...page.body.children];
    expect(mount).toHaveLength(1);
    expect(mount[0]!.tagName).toBe('DIV');
    expect(mount[0]!.getAttribute('data-korvelle')).toBe('');
    expect(mount[0]!.childNodes).toHaveLength(0);
  });
});
