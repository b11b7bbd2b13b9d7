// The headings of a note body: ATX and setext headings at the top level or inside block quotes,
// never inside fenced code.

export interface Heading {
  level: number;
  text: string;
  /** Offset of the heading's line in the whole text. */
  pos: number;
}

const QUOTE = /^(?: {0,3}>[ \t]?)*/;
const ATX = /^ {0,3}(#{1,6})(?:[ \t]+(.*?))?[ \t]*$/;
const CLOSING = /(?:^|[ \t]+)#+[ \t]*$/;
const SETEXT = /^ {0,3}(=+|-+)[ \t]*$/;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const BLOCK_START = /^ {0,3}(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)|^ {0,3}(?:`{3,}|~{3,})/;

/** Headings from `from` on, in order. */
export function headingsOf(text: string, from = 0): Heading[] {
  const headings: Heading[] = [];
  let fence: { mark: string; depth: number } | null = null;
  // The paragraph line a setext underline would turn into a heading.
  let paragraph: { text: string; pos: number; depth: number } | null = null;
  let pos = from;
  for (const raw of text.slice(from).split("\n")) {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    const lineAt = pos;
    pos += raw.length + 1;
    const quote = QUOTE.exec(line)?.[0] ?? "";
    const depth = (quote.match(/>/g) ?? []).length;
    const content = line.slice(quote.length);

    if (fence !== null) {
      const close = FENCE.exec(content);
      if (close !== null && close[1]!.startsWith(fence.mark[0]!) && close[1]!.length >= fence.mark.length && content.trim() === close[1]) fence = null;
      else if (depth < fence.depth) fence = null;
      else continue;
      paragraph = null;
      continue;
    }
    const open = FENCE.exec(content);
    if (open !== null) {
      fence = { mark: open[1]!, depth };
      paragraph = null;
      continue;
    }
    const atx = ATX.exec(content);
    if (atx !== null) {
      const inner = (atx[2] ?? "").replace(CLOSING, "").trim();
      if (inner !== "") headings.push({ level: atx[1]!.length, text: inner, pos: lineAt });
      paragraph = null;
      continue;
    }
    const underline = SETEXT.exec(content);
    if (underline !== null && paragraph !== null && paragraph.depth === depth) {
      headings.push({ level: underline[1]!.startsWith("=") ? 1 : 2, text: paragraph.text, pos: paragraph.pos });
      paragraph = null;
      continue;
    }
    if (content.trim() === "" || BLOCK_START.test(content) || /^ {4}/.test(content)) paragraph = null;
    else if (paragraph === null || paragraph.depth !== depth) paragraph = { text: content.trim(), pos: lineAt, depth };
    else paragraph = { text: `${paragraph.text} ${content.trim()}`, pos: paragraph.pos, depth };
  }
  return headings;
}

export const sameHeadings = (a: readonly Heading[], b: readonly Heading[]): boolean =>
  a.length === b.length && a.every((h, i) => h.level === b[i]!.level && h.text === b[i]!.text && h.pos === b[i]!.pos);

/** The index of the last heading whose line starts at or above the reference line; -1 when none. */
export function currentHeading(tops: readonly number[], reference: number): number {
  let current = -1;
  tops.forEach((top, i) => {
    if (top <= reference) current = i;
  });
  return current;
}
