// The block structure of an answer: fenced code, rules, headings, quotes, lists, tables and
// paragraphs. A small Markdown subset, parsed line by line; the inline text of each block is
// left for the inline renderer.
import { splitCells } from "../lib/tables";

export type Align = "left" | "right" | "center" | null;

export type Block =
  | { kind: "code"; label: string; text: string }
  | { kind: "rule" }
  | { kind: "heading"; level: number; text: string }
  | { kind: "quote"; blocks: Block[] }
  | { kind: "list"; ordered: boolean; start: number; items: Block[][] }
  | { kind: "table"; aligns: Align[]; head: string[]; rows: string[][] }
  | { kind: "paragraph"; text: string };

const FENCE = /^ {0,3}(`{3,}|~{3,})[ \t]*([^\s`]*)/;
const RULE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const HEADING = /^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$/;
const QUOTE = /^ {0,3}>/;
const ITEM = /^( *)([-*+]|\d{1,9}[.)])(?:[ \t]+|$)/;
const DELIMITER_CELL = /^:?-+:?$/;

const expandTabs = (line: string) => line.replace(/^[ \t]+/, (ws) => ws.replace(/\t/g, "    "));
const indentOf = (line: string) => /^ */.exec(line)?.[0].length ?? 0;
const blank = (line: string | undefined) => line === undefined || line.trim() === "";

/** The cells of a table row: one leading and one unescaped trailing "|" dropped, "\|" kept. */
export const rowCells = (line: string): string[] => splitCells(line.trim());

function delimiterRow(line: string | undefined): Align[] | null {
  if (line === undefined || !line.includes("-")) return null;
  const cells = rowCells(line);
  if (cells.length === 0 || !cells.every((c) => DELIMITER_CELL.test(c))) return null;
  return cells.map((c) => {
    const left = c.startsWith(":");
    const right = c.endsWith(":");
    return left && right ? "center" : right ? "right" : left ? "left" : null;
  });
}

const isTableStart = (lines: string[], i: number) =>
  (lines[i] as string).includes("|") && delimiterRow(lines[i + 1]) !== null;

/** Whether a line starts a block other than a paragraph (and so ends a paragraph). */
function startsBlock(lines: string[], i: number): boolean {
  const line = lines[i] as string;
  return (
    FENCE.test(line) ||
    RULE.test(line) ||
    HEADING.test(line) ||
    QUOTE.test(line) ||
    ITEM.test(line) ||
    isTableStart(lines, i)
  );
}

function parseList(lines: string[], from: number): { block: Block; next: number } {
  const first = ITEM.exec(lines[from] as string) as RegExpExecArray;
  const indent = (first[1] as string).length;
  const ordered = /\d/.test(first[2] as string);
  const start = ordered ? Number.parseInt(first[2] as string, 10) : 1;
  const items: Block[][] = [];
  let i = from;
  while (i < lines.length) {
    const m = ITEM.exec(lines[i] as string);
    if (m === null || (m[1] as string).length !== indent || /\d/.test(m[2] as string) !== ordered) break;
    const line = lines[i] as string;
    const offset = m[0].length;
    const content = [line.slice(offset)];
    i += 1;
    while (i < lines.length) {
      const next = lines[i] as string;
      if (blank(next)) {
        // A blank line continues the item only when the text after it is indented further.
        let j = i;
        while (j < lines.length && blank(lines[j])) j += 1;
        if (j < lines.length && indentOf(lines[j] as string) > indent) {
          for (; i < j; i += 1) content.push("");
          continue;
        }
        break;
      }
      const ind = indentOf(next);
      if (ind > indent) {
        content.push(next.slice(Math.min(ind, offset)));
        i += 1;
        continue;
      }
      // A line at the item's own level continues its text unless it starts a new block.
      if (startsBlock(lines, i) || blank(content[content.length - 1])) break;
      content.push(next.trim());
      i += 1;
    }
    items.push(parseBlocks(content));
    // Blank lines between items keep the list going when another item of it follows.
    let j = i;
    while (j < lines.length && blank(lines[j])) j += 1;
    const again = j < lines.length ? ITEM.exec(lines[j] as string) : null;
    if (
      j > i &&
      again !== null &&
      (again[1] as string).length === indent &&
      /\d/.test(again[2] as string) === ordered
    )
      i = j;
  }
  return { block: { kind: "list", ordered, start, items }, next: i };
}

/** Parses answer text into blocks. */
export function parseBlocks(input: string | string[]): Block[] {
  const lines = typeof input === "string" ? input.replace(/\r\n?/g, "\n").split("\n").map(expandTabs) : input;
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i] as string;
    if (blank(line)) {
      i += 1;
      continue;
    }
    const fence = FENCE.exec(line);
    if (fence !== null) {
      const mark = fence[1] as string;
      const body: string[] = [];
      i += 1;
      while (i < lines.length) {
        const close = FENCE.exec(lines[i] as string);
        if (close !== null && (close[1] as string).startsWith(mark)) {
          i += 1;
          break;
        }
        body.push(lines[i] as string);
        i += 1;
      }
      blocks.push({ kind: "code", label: fence[2] ?? "", text: body.join("\n") });
      continue;
    }
    if (RULE.test(line)) {
      blocks.push({ kind: "rule" });
      i += 1;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading !== null) {
      blocks.push({ kind: "heading", level: (heading[1] as string).length, text: heading[2] ?? "" });
      i += 1;
      continue;
    }
    if (QUOTE.test(line)) {
      const inner: string[] = [];
      while (i < lines.length && QUOTE.test(lines[i] as string)) {
        inner.push((lines[i] as string).replace(/^ {0,3}> ?/, ""));
        i += 1;
      }
      blocks.push({ kind: "quote", blocks: parseBlocks(inner) });
      continue;
    }
    if (ITEM.test(line)) {
      const { block, next } = parseList(lines, i);
      blocks.push(block);
      i = next;
      continue;
    }
    if (isTableStart(lines, i)) {
      const aligns = delimiterRow(lines[i + 1]) as Align[];
      const head = rowCells(line);
      const rows: string[][] = [];
      i += 2;
      while (i < lines.length && !blank(lines[i]) && (lines[i] as string).includes("|")) {
        rows.push(rowCells(lines[i] as string));
        i += 1;
      }
      blocks.push({ kind: "table", aligns, head, rows });
      continue;
    }
    const para = [line.trim()];
    i += 1;
    while (i < lines.length && !blank(lines[i]) && !startsBlock(lines, i)) {
      para.push((lines[i] as string).trim());
      i += 1;
    }
    blocks.push({ kind: "paragraph", text: para.join("\n") });
  }
  return blocks;
}
