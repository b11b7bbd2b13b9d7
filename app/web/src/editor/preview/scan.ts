// Finds the blocks live preview draws over whole lines: fenced code, callouts, tables and
// block math, read from the first line of the text so fence state is always right.
import type { Text } from "@codemirror/state";
import { isDelimiterRow } from "./tables";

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
  let n = firstLine;
  const total = doc.lines;
  while (n <= total) {
    const text = doc.line(n).text;
    const open = OPEN_FENCE.exec(text);
    if (open !== null && !(open[1]?.startsWith("`") && (open[2] ?? "").includes("`"))) {
      const mark = open[1] as string;
      const lang = (open[2] ?? "").toLowerCase();
      let m = n + 1;
      let closed = false;
      for (; m <= total; m += 1) {
        const close = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(doc.line(m).text);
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
        for (let k = n + 1; k < (closed ? last : last + 1); k += 1) lines.push(doc.line(k).text);
        out.maths.push({ first: n, last, source: lines.join("\n"), kind: "diagram", whole: true });
      }
      n = last + 1;
      continue;
    }
    const trimmed = text.trim();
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
        const t = doc.line(m).text;
        const at = t.indexOf("$$");
        if (at >= 0) {
          if (t.slice(0, at).trim() !== "") lines.push(t.slice(0, at));
          break;
        }
        lines.push(t);
      }
      if (m <= total) {
        const closeLine = doc.line(m).text.trim();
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
    const callout = CALLOUT.exec(text);
    if (callout !== null) {
      let m = n;
      while (m + 1 <= total && doc.line(m + 1).text.startsWith(">")) m += 1;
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
    if (text.includes("|") && n + 1 <= total && isDelimiterRow(doc.line(n + 1).text)) {
      let m = n + 1;
      while (m + 1 <= total && doc.line(m + 1).text.includes("|") && doc.line(m + 1).text.trim() !== "")
        m += 1;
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
