// Pipe tables: reading a row's cells, the alignment of each column, and writing a table again
// with its columns padded to a common width.
export type Align = "left" | "right" | "center" | null;

/** The cells of a row: trimmed, split at "|" that no backslash escapes. */
export function splitCells(line: string): string[] {
  let s = line.replace(/^\s+/, "");
  if (s.startsWith("|")) s = s.slice(1);
  if (s.endsWith("|") && !s.endsWith("\\|")) s = s.slice(0, -1);
  const cells: string[] = [];
  let cell = "";
  for (let i = 0; i < s.length; i += 1) {
    const c = s[i] as string;
    if (c === "\\" && i + 1 < s.length) {
      cell += c + (s[i + 1] as string);
      i += 1;
    } else if (c === "|") {
      cells.push(cell.trim());
      cell = "";
    } else cell += c;
  }
  cells.push(cell.trim());
  return cells;
}

const DELIMITER_CELL = /^:?-+:?$/;

export function isDelimiterRow(line: string): boolean {
  if (!line.includes("-") || !/[|:-]/.test(line.trim()[0] ?? "")) return false;
  const cells = splitCells(line);
  return (
    cells.length > 0 && cells.every((c) => DELIMITER_CELL.test(c)) && (line.includes("|") || cells.length > 0)
  );
}

export function alignOf(cell: string): Align {
  const start = cell.startsWith(":");
  const end = cell.endsWith(":");
  if (start && end) return "center";
  if (end) return "right";
  if (start) return "left";
  return null;
}

const width = (s: string) => [...s].length;

/** The table written again with padded columns, or null when its second line is no delimiter row. */
export function formatTable(lines: readonly string[]): string[] | null {
  if (lines.length < 2 || !isDelimiterRow(lines[1] as string)) return null;
  const rows = lines.map(splitCells);
  const columns = Math.max(...rows.map((r) => r.length));
  const aligns = Array.from({ length: columns }, (_, c) => alignOf(rows[1]?.[c] ?? ""));
  const widths = Array.from({ length: columns }, (_, c) =>
    Math.max(3, ...rows.filter((_, r) => r !== 1).map((row) => width(row[c] ?? ""))),
  );
  return rows.map((row, r) => {
    const cells = widths.map((w, c) => {
      const align = aligns[c] ?? null;
      if (r === 1) {
        const dashes = "-".repeat(w).split("");
        if (align === "left" || align === "center") dashes[0] = ":";
        if (align === "right" || align === "center") dashes[w - 1] = ":";
        return dashes.join("");
      }
      const text = row[c] ?? "";
      const extra = w - width(text);
      if (align === "right") return " ".repeat(extra) + text;
      if (align === "center") {
        const left = Math.floor(extra / 2);
        return " ".repeat(left) + text + " ".repeat(extra - left);
      }
      return text + " ".repeat(extra);
    });
    return `| ${cells.join(" | ")} |`;
  });
}

/** A table in a text: its line numbers (1-based, inclusive). */
export interface TableSpan {
  first: number;
  last: number;
}

/** Where each cell's text starts and ends within a row, as offsets into the line. */
export function cellRanges(line: string): Array<{ from: number; to: number }> {
  const ranges: Array<{ from: number; to: number }> = [];
  let i = 0;
  while (i < line.length && /\s/.test(line[i] as string)) i += 1;
  if (line[i] === "|") i += 1;
  let start = i;
  const push = (end: number) => {
    let a = start;
    let b = end;
    while (a < b && /\s/.test(line[a] as string)) a += 1;
    while (b > a && /\s/.test(line[b - 1] as string)) b -= 1;
    ranges.push({ from: a, to: b });
  };
  for (; i < line.length; i += 1) {
    if (line[i] === "\\") {
      i += 1;
      continue;
    }
    if (line[i] === "|") {
      push(i);
      start = i + 1;
    }
  }
  if (start < line.length && line.slice(start).trim() !== "") push(line.length);
  else if (!line.trimEnd().endsWith("|")) push(line.length);
  return ranges;
}
