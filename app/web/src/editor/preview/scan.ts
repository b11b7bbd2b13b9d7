// Finds the blocks live preview draws over whole lines: fenced code, callouts, tables and
// block math, read from the first line of the text so fence state is always right.
import type { Text } from "@codemirror/state";
import { isDelimiterRow } from "../../lib/tables";

export interface Fence {
  first: number;
  last: number;
  lang: string;
  closed: boolean;
}

export interface Callout {
  first: number;
  last: number;
  type: string;
  fold: "+" | "-" | "";
  /** Offset in the first line where the title starts (the line's length when there is none). */
  titleAt: number;
  title: string;
}

export interface MathBlock {
  first: number;
  last: number;
  source: string;
  kind: "math" | "diagram";
  /** Whether the block fills its lines, so it may stand in for them. */
  whole: boolean;
}

export interface Blocks {
  fences: Fence[];
  callouts: Callout[];
  tables: Array<{ first: number; last: number }>;
  maths: MathBlock[];
  /** Line numbers inside fenced code (fence lines included). */
  inFence: Set<number>;
}

const OPEN_FENCE = /^ {0,3}(`{3,}|~{3,})\s*([^\s`]*)/;
const CALLOUT = /^>\s?\[!([^\]\s]+)\]([+-]?)\s*(.*)$/;

export function scanBlocks(doc: Text, firstLine: number): Blocks {
  const out: Blocks = { fences: [], callouts: [], tables: [], maths: [], inFence: new Set() };
  // One array of the lines: far cheaper than looking each line up in the document tree.
  const all = doc.toJSON();
  const lineText = (k: number) => all[k - 1] as string;
  let n = firstLine;
  const total = doc.lines;
  while (n <= total) {
    const text = lineText(n);
    const open = OPEN_FENCE.exec(text);
    if (open !== null && !(open[1]?.startsWith("`") && (open[2] ?? "").includes("`"))) {
      const mark = open[1] as string;
      const lang = (open[2] ?? "").toLowerCase();
      let m = n + 1;
      let closed = false;
      for (; m <= total; m += 1) {
        const close = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(lineText(m));
        if (close !== null && close[1]?.[0] === mark[0] && (close[1]?.length ?? 0) >= mark.length) {
          closed = true;
          break;
        }
      }
      const last = Math.min(m, total);
      out.fences.push({ first: n, last, lang, closed });
      for (let k = n; k <= last; k += 1) out.inFence.add(k);
      if (lang === "mermaid" && last > n + 0) {
        const lines: string[] = [];
        for (let k = n + 1; k < (closed ? last : last + 1); k += 1) lines.push(lineText(k));
        out.maths.push({ first: n, last, source: lines.join("\n"), kind: "diagram", whole: true });
      }
      n = last + 1;
      continue;
    }
    const trimmed = text.includes("$$") ? text.trim() : "";
    if (trimmed.startsWith("$$")) {
      const inner = trimmed.slice(2);
      const end = inner.indexOf("$$");
      if (end >= 0) {
        out.maths.push({
          first: n,
          last: n,
          source: inner.slice(0, end).trim(),
          kind: "math",
          whole: inner.slice(end + 2).trim() === "",
        });
        n += 1;
        continue;
      }
      const lines: string[] = inner.trim() === "" ? [] : [inner];
      let m = n + 1;
      for (; m <= total; m += 1) {
        const t = lineText(m);
        const at = t.indexOf("$$");
        if (at >= 0) {
          if (t.slice(0, at).trim() !== "") lines.push(t.slice(0, at));
          break;
        }
        lines.push(t);
      }
      if (m <= total) {
        const closeLine = lineText(m).trim();
        out.maths.push({
          first: n,
          last: m,
          source: lines.join("\n").trim(),
          kind: "math",
          whole: closeLine === "$$",
        });
        n = m + 1;
        continue;
      }
    }
    const callout = text.startsWith(">") ? CALLOUT.exec(text) : null;
    if (callout !== null) {
      let m = n;
      while (m + 1 <= total && lineText(m + 1).startsWith(">")) m += 1;
      const title = (callout[3] ?? "").trim();
      out.callouts.push({
        first: n,
        last: m,
        type: (callout[1] as string).toLowerCase(),
        fold: (callout[2] ?? "") as Callout["fold"],
        titleAt: title === "" ? text.length : text.length - (callout[3] ?? "").length,
        title,
      });
      n = m + 1;
      continue;
    }
    if (text.includes("|") && n + 1 <= total && isDelimiterRow(lineText(n + 1))) {
      let m = n + 1;
      while (m + 1 <= total && lineText(m + 1).includes("|") && lineText(m + 1).trim() !== "") m += 1;
      out.tables.push({ first: n, last: m });
      n = m + 1;
      continue;
    }
    n += 1;
  }
  return out;
}

/** Inline math spans in one line: offsets of the opening and closing "$". */
export function inlineMath(line: string): Array<{ from: number; to: number; source: string }> {
  const found: Array<{ from: number; to: number; source: string }> = [];
  let i = 0;
  while (i < line.length) {
    const c = line[i];
    if (c === "\\") {
      i += 2;
      continue;
    }
    if (
      c !== "$" ||
      line[i - 1] === "$" ||
      line[i + 1] === "$" ||
      line[i + 1] === undefined ||
      /\s/.test(line[i + 1] as string)
    ) {
      i += 1;
      continue;
    }
    let j = i + 1;
    let end = -1;
    while (j < line.length) {
      if (line[j] === "\\") {
        j += 2;
        continue;
      }
      if (line[j] === "$") {
        const before = line[j - 1] as string;
        const after = line[j + 1];
        if (!/\s/.test(before) && before !== "\\" && (after === undefined || !/[0-9$]/.test(after))) end = j;
        break;
      }
      j += 1;
    }
    if (end > 0) {
      found.push({ from: i, to: end + 1, source: line.slice(i + 1, end) });
      i = end + 1;
    } else i = j > i + 1 ? j : i + 1;
  }
  return found;
}

/** Characters whose appearance in a line can start, end or join a block. */
const STRUCTURE = /[`~$|>]/;
const MAX_TOUCHED = 64;

/**
 * The blocks after one edit, without scanning the text again, when the edit cannot have changed
 * them: a single change whose lines, before and after, lie outside every block, hold none of the
 * characters that make blocks, and lose no line break. Blocks after the change move by the
 * lines it added. Null when the text must be scanned again.
 */
export function blocksAfterEdit(
  blocks: Blocks,
  before: Text,
  after: Text,
  change: { fromA: number; toA: number; fromB: number; toB: number } | null,
  firstLine: number,
): Blocks | null {
  if (change === null) return null;
  const delta = after.lines - before.lines;
  if (delta < 0) return null;
  const a1 = before.lineAt(change.fromA).number;
  const a2 = before.lineAt(change.toA).number;
  const b1 = after.lineAt(change.fromB).number;
  const b2 = after.lineAt(change.toB).number;
  if (a1 < firstLine || a2 - a1 > MAX_TOUCHED || b2 - b1 > MAX_TOUCHED) return null;
  // A line of dashes may become the delimiter row under a line with "|".
  const plain = (text: string) => !STRUCTURE.test(text) && !isDelimiterRow(text);
  for (let n = a1; n <= a2; n += 1) if (!plain(before.line(n).text)) return null;
  for (let n = b1; n <= b2; n += 1) if (!plain(after.line(n).text)) return null;
  const touches = (b: { first: number; last: number }) => b.last >= a1 && b.first <= a2;
  if (
    blocks.fences.some(touches) ||
    blocks.callouts.some(touches) ||
    blocks.tables.some(touches) ||
    blocks.maths.some(touches)
  )
    return null;
  if (delta === 0) return blocks;
  const move = <T extends { first: number; last: number }>(b: T): T =>
    b.first > a2 ? { ...b, first: b.first + delta, last: b.last + delta } : b;
  return {
    fences: blocks.fences.map(move),
    callouts: blocks.callouts.map(move),
    tables: blocks.tables.map(move),
    maths: blocks.maths.map(move),
    inFence: new Set([...blocks.inFence].map((n) => (n > a2 ? n + delta : n))),
  };
}
