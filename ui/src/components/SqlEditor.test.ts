import { mount } from '@vue/test-utils';
import { nextTick } from 'vue';
import { describe, expect, it, vi } from 'vitest';
import { tokenizeSql } from '../sql';
import SqlEditor from './SqlEditor.vue';

function mountEditor(text: string) {
  return mount(SqlEditor, { props: { modelValue: text }, attachTo: document.body });
}

describe('SqlEditor', () => {
  it('numbers every line and mirrors the text token by token', async () => {
    const text = "SELECT 'a''b', 1.5 -- note\nFROM t\n";
    const editor = mountEditor(text);
    expect(editor.findAll('.gutter > div').map((line) => line.text())).toEqual(['1', '2', '3']);

    const mirror = editor.find('.code > pre');
    // The trailing line feed gives an empty last line its height.
    expect(mirror.element.textContent).toBe(`${text}\n`);
    const spans = mirror.findAll('span');
    const tokens = tokenizeSql(text);
    expect(spans.map((span) => span.element.textContent)).toEqual(tokens.map((token) => token.text));
    expect(spans.map((span) => span.attributes('class') ?? '')).toEqual(tokens.map((token) => token.kind));
    expect(spans.map((span) => span.attributes('class')).filter(Boolean)).toEqual([
      'keyword',
      'string',
      'number',
      'comment',
      'keyword',
    ]);

    await editor.setProps({ modelValue: 'SELECT 1' });
    expect(editor.findAll('.gutter > div')).toHaveLength(1);
    expect(editor.find('.code > pre').element.textContent).toBe('SELECT 1\n');
  });

  it('keeps the mirror and the line numbers exact through a series of edits', async () => {
    const editor = mountEditor('SELECT a FROM t');
    const edits = [
      'SELECT a, b FROM t', // inserted in the middle
      "SELECT a, 'b FROM t", // an open quote turns the rest into one string
      "SELECT a, 'b' FROM t\nWHERE x = 1", // closed again, one line more
      'SELECT a FROM t\n\n\n', // removed, blank lines at the end
      '-- only a comment', // everything replaced
      '',
      '\n',
      'select 1; select 2',
      'select 1; select 2',
    ];
    for (const text of edits) {
      await editor.setProps({ modelValue: text });
      const mirror = editor.find('.code > pre').element;
      expect(mirror.textContent).toBe(`${text}\n`);
      const spans = Array.from(mirror.querySelectorAll('span'));
      expect(spans.map((span) => [span.textContent, span.className])).toEqual(
        tokenizeSql(text).map((token) => [token.text, token.kind]),
      );
      const numbers = editor.findAll('.gutter > div').map((line) => line.text());
      expect(numbers).toEqual(Array.from({ length: text.split('\n').length }, (_, i) => String(i + 1)));
    }
  });

  it.each([
    ['lone carriage returns', 'SELECT 1\r-- note\rFROM t\r', 'SELECT 1\n-- note\nFROM t\n'],
    ['CR LF pairs', 'SELECT 1\r\nFROM t', 'SELECT 1\nFROM t'],
    ['both, and CR CR LF', 'a\r\rb\r\r\nc', 'a\n\nb\n\nc'],
  ])('draws a text with %s in the lines the text area shows', async (_name, stored, shown) => {
    const editor = mountEditor('');
    await editor.setProps({ modelValue: stored });
    const check = () => {
      const mirror = editor.find('.code > pre').element;
      expect(mirror.textContent).toBe(`${shown}\n`);
      expect(Array.from(mirror.querySelectorAll('span')).map((span) => [span.textContent, span.className])).toEqual(
        tokenizeSql(shown).map((token) => [token.text, token.kind]),
      );
      expect(editor.findAll('.gutter > div')).toHaveLength(shown.split('\n').length);
    };
    check();
    // Also when the editor is created with it, as for a tab opened from a file.
    editor.unmount();
    const fresh = mountEditor(stored);
    expect(fresh.find('.code > pre').element.textContent).toBe(`${shown}\n`);
    expect(fresh.findAll('.gutter > div')).toHaveLength(shown.split('\n').length);
    // Showing the text is no edit: the stored line ends stay until the user types.
    expect(fresh.emitted('update:modelValue')).toBeUndefined();
  });

  it('keeps a long text exact, in blocks of whole lines, through edits anywhere', async () => {
    const line = (i: number) =>
      i % 9 === 8 ? `  -- indented note ${i}\n` : `SELECT a_${i}, 'text ${i}', ${i}.5 FROM t WHERE x = ${i};\n`;
    let text = Array.from({ length: 300 }, (_, i) => line(i)).join('');
    const editor = mountEditor(text);
    const check = (what: string) => {
      const mirror = editor.find('.code > pre').element;
      expect(mirror.textContent, what).toBe(`${text}\n`);
      const spans = Array.from(mirror.querySelectorAll('span'));
      const tokens = tokenizeSql(text);
      expect(spans.length, what).toBe(tokens.length);
      expect(
        spans.every((span, i) => span.textContent === tokens[i]!.text && span.className === tokens[i]!.kind),
        what,
      ).toBe(true);
      // Blocks hold whole lines: each but the last ends with a line feed, the last with the
      // mirror's own one.
      const blocks = Array.from(mirror.childNodes);
      expect(
        blocks.every((node) => node.nodeName === 'DIV'),
        what,
      ).toBe(true);
      expect(
        blocks.slice(0, -1).every((block) => block.textContent!.endsWith('\n')),
        what,
      ).toBe(true);
      expect(blocks.at(-1)!.lastChild!.nodeType, what).toBe(Node.TEXT_NODE);
      expect(editor.findAll('.gutter > div').length, what).toBe(text.split('\n').length);
      return blocks.length;
    };
    expect(check('first')).toBeGreaterThan(20);

    // A fixed series of edits at pseudo-random places: typing, deleting across lines, pasting
    // lines, and quotes or comment openers that change everything after them.
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const pieces = ['x', ' ', '\n', "'", '/*', '*/', '--', `${line(1)}${line(2)}`, '\n\n  '];
    for (let step = 0; step < 60; step++) {
      const at = random(text.length + 1);
      if (step % 3 === 2) {
        text = text.slice(0, at) + text.slice(Math.min(text.length, at + random(300)));
      } else {
        text = text.slice(0, at) + pieces[random(pieces.length)]! + text.slice(at);
      }
      await editor.setProps({ modelValue: text });
      check(`step ${step}`);
    }
    // Indenting a line joins its line feed to the spaces: where a block ended there, it no longer
    // ends at a line end.
    let lineStart = 0;
    for (let n = 0; n < 40; n++) {
      lineStart = text.indexOf('\n', lineStart) + 1;
      text = `${text.slice(0, lineStart)}  ${text.slice(lineStart)}`;
      await editor.setProps({ modelValue: text });
      check(`indent ${n}`);
    }
    for (const next of ['', 'SELECT 1', text.repeat(2), `${text}x`]) {
      text = next;
      await editor.setProps({ modelValue: text });
      check(`text of ${text.length}`);
    }
    // A hundred full checks of a 300-line mirror: slow under a loaded machine, not a fault.
  }, 30_000);

  it('writes every edit back', async () => {
    const editor = mountEditor('');
    await editor.find('textarea').setValue('SELECT 2');
    expect(editor.emitted('update:modelValue')).toEqual([['SELECT 2']]);
  });

  it.each([
    ['Ctrl+Enter', { ctrlKey: true }, 1],
    ['Ctrl+Shift+Enter', { ctrlKey: true, shiftKey: true }, 1],
    ['⌘+Enter', { metaKey: true }, 1],
    ['Ctrl+⌘+Enter', { ctrlKey: true, metaKey: true }, 2],
    ['Enter', {}, 0],
    ['Shift+Enter', { shiftKey: true }, 0],
    ['Alt+Enter', { altKey: true }, 0],
  ])('%s (%o) asks to run %i time(s)', (_name, modifiers, runs) => {
    const editor = mountEditor('');
    const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...modifiers });
    editor.find('textarea').element.dispatchEvent(event);
    expect(editor.emitted('run') ?? []).toHaveLength(runs);
    // A run suppresses the line break; a plain Enter keeps it.
    expect(event.defaultPrevented).toBe(runs > 0);
  });

  it('answers the selected text, or empty text without a selection', () => {
    const editor = mountEditor('SELECT a FROM t');
    const selection = () => (editor.vm as unknown as { selection(): string }).selection();
    const area = editor.find('textarea').element as HTMLTextAreaElement;
    area.setSelectionRange(7, 8);
    expect(selection()).toBe('a');
    area.setSelectionRange(4, 4);
    expect(selection()).toBe('');
  });

  it('keeps the gutter and the mirror at the text area’s scroll position', async () => {
    const editor = mountEditor(Array.from({ length: 200 }, (_, i) => `SELECT ${i} AS ${'x'.repeat(300)}`).join('\n'));
    const area = editor.find('textarea').element as HTMLTextAreaElement;
    area.scrollTop = 480;
    area.scrollLeft = 120;
    expect([area.scrollTop, area.scrollLeft]).toEqual([480, 120]);
    await editor.find('textarea').trigger('scroll');
    const gutter = editor.find('.gutter').element;
    const mirror = editor.find('.code > pre').element;
    expect(gutter.scrollTop).toBe(area.scrollTop);
    expect(mirror.scrollTop).toBe(area.scrollTop);
    expect(mirror.scrollLeft).toBe(area.scrollLeft);
  });

  it('gives the gutter and the mirror the scroll range of a text area with classic scroll bars', async () => {
    // A text area with a 21 px bar on each edge (the bars of systems without overlay scrolling):
    // its client box is that much smaller than its outer box, so it scrolls 21 px further down.
    const sizes = { offsetWidth: 600, clientWidth: 579, offsetHeight: 200, clientHeight: 179 };
    const spies = Object.entries(sizes).map(([name, value]) =>
      vi.spyOn(HTMLElement.prototype, name as keyof typeof sizes, 'get').mockReturnValue(value),
    );
    try {
      const editor = mountEditor('SELECT 1');
      await nextTick();
      const mirror = editor.find('.code > pre').element as HTMLElement;
      expect([mirror.style.right, mirror.style.bottom]).toEqual(['21px', '21px']);
      // The gutter never scrolls by itself; below its last number it keeps room for the bar.
      const gutter = editor.find('.gutter').element as HTMLElement;
      expect(gutter.style.getPropertyValue('--scroll-bar')).toBe('21px');
    } finally {
      for (const spy of spies) spy.mockRestore();
    }
  });
});
