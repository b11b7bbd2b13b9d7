// The page's own small front-matter reader and its line-exact writers. It reads the subset of
// YAML that notes use (scalars, flow and block lists) and keeps everything else as raw text that
// it shows but never rewrites. Writers return one change of the text and touch only the lines
// of the entry they change, so the rest of the block stays byte for byte as the user wrote it.

export type FrontValue =
  | { type: "scalar"; text: string }
  | { type: "list"; items: string[]; style: "block" | "flow" }
  | { type: "raw"; text: string };

export interface FrontField {
  key: string;
  value: FrontValue;
  /** Start of the key line. */
  from: number;
  /** End of the entry's last line, after its line break. */
  to: number;
}

export interface FrontMatter {
  /** Just after the opening line. */
  contentFrom: number;
  /** Start of the closing line. */
  closeFrom: number;
  /** Just after the closing line and its line break. */
  end: number;
  fields: FrontField[];
  newline: "\n" | "\r\n";
}

export interface TextChange {
  from: number;
  to: number;
  insert: string;
}

/** Only this much of a text is looked at: a block that closes later is no front matter. */
export const READ_LIMIT = 65_536;

const KEY_LINE = /^([A-Za-z_][A-Za-z0-9_-]*)[ \t]*:(.*)$/;
// Keys written by other programs hold spaces and dots ("Module Name", "ms.date"): a plain YAML
// key of any characters but the ": " that ends it, not starting with a YAML indicator.
const PLAIN_KEY_LINE = /^([^\s#:\-?,[\]{}&*!|>'"%@`][^:]*?)[ \t]*:(?:[ \t]+(.*))?$/;

interface Line {
  text: string;
  from: number;
  /** After the line break. */
  next: number;
}

/** The lines of `text` from `start`, each without its line break; the last may lack one. */
function* linesFrom(text: string, start: number, complete: boolean): Generator<Line> {
  let pos = start;
  while (pos < text.length) {
    const nl = text.indexOf("\n", pos);
    if (nl < 0) {
      // A line cut off by the read limit is not a whole line.
      if (complete) yield { text: text.slice(pos), from: pos, next: text.length };
      return;
    }
    const raw = text.slice(pos, nl);
    yield { text: raw.endsWith("\r") ? raw.slice(0, -1) : raw, from: pos, next: nl + 1 };
    pos = nl + 1;
  }
}

/** Cuts a comment: a "#" that is first or follows white space, outside quotes. */
export function stripComment(value: string): string {
  let quote: string | null = null;
  for (let i = 0; i < value.length; i += 1) {
    const c = value[i];
    if (quote !== null) {
      if (c === "\\" && quote === '"') i += 1;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === "#" && (i === 0 || /\s/.test(value[i - 1] ?? ""))) {
      return value.slice(0, i).trim();
    }
  }
  return value.trim();
}

export function unquote(raw: string): string {
  const t = raw.trim();
  if (t.length >= 2 && t.startsWith('"') && t.endsWith('"')) {
    try {
      const parsed: unknown = JSON.parse(t);
      if (typeof parsed === "string") return parsed;
    } catch {
      // Not JSON: the text between the quotes.
    }
    return t.slice(1, -1);
  }
  if (t.length >= 2 && t.startsWith("'") && t.endsWith("'")) return t.slice(1, -1).replaceAll("''", "'");
  if (t === "~" || t === "null") return "";
  return t;
}

/** Splits a flow list's inside at commas outside quotes. */
function splitFlow(inner: string): string[] {
  const parts: string[] = [];
  let quote: string | null = null;
  let start = 0;
  for (let i = 0; i < inner.length; i += 1) {
    const c = inner[i];
    if (quote !== null) {
      if (c === "\\" && quote === '"') i += 1;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === ",") {
      parts.push(inner.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(inner.slice(start));
  return parts;
}

function readValue(rest: string, continuation: string[]): FrontValue {
  const lines = continuation.filter((l) => l.trim() !== "");
  if (lines.length > 0) {
    if (rest === "") {
      const trimmed = lines.map((l) => l.trim());
      if (trimmed.every((l) => l === "-" || l.startsWith("- "))) {
        const items = trimmed.map((l) => unquote(l.slice(1))).filter((item) => item !== "");
        return { type: "list", items, style: "block" };
      }
      return { type: "raw", text: lines.join("\n") };
    }
    return { type: "raw", text: [rest, ...lines].join("\n") };
  }
  const value = stripComment(rest);
  if (value.startsWith("[") && value.endsWith("]")) {
    const items = splitFlow(value.slice(1, -1))
      .map(unquote)
      .filter((item) => item !== "");
    return { type: "list", items, style: "flow" };
  }
  if (value.startsWith("{") || value === "|" || value === ">") return { type: "raw", text: value };
  return { type: "scalar", text: unquote(value) };
}

/** Reads the front matter at the start of a text, or null when it has none. */
export function readFrontMatter(text: string): FrontMatter | null {
  const head = text.length > READ_LIMIT ? text.slice(0, READ_LIMIT) : text;
  const complete = head.length === text.length;
  let newline: "\n" | "\r\n";
  if (head.startsWith("---\n")) newline = "\n";
  else if (head.startsWith("---\r\n")) newline = "\r\n";
  else return null;
  const contentFrom = 3 + newline.length;

  const fields: FrontField[] = [];
  let entry: { key: string; rest: string; from: number; to: number; lines: string[] } | null = null;
  const finish = () => {
    if (entry !== null)
      fields.push({
        key: entry.key,
        value: readValue(entry.rest, entry.lines),
        from: entry.from,
        to: entry.to,
      });
    entry = null;
  };
  for (const line of linesFrom(head, contentFrom, complete)) {
    if (line.text === "---" || line.text === "...") {
      finish();
      return { contentFrom, closeFrom: line.from, end: line.next, fields, newline };
    }
    const key = KEY_LINE.exec(line.text) ?? PLAIN_KEY_LINE.exec(line.text);
    if (key !== null) {
      finish();
      entry = { key: key[1] ?? "", rest: (key[2] ?? "").trim(), from: line.from, to: line.next, lines: [] };
    } else if (entry !== null && /^[ \t-]/.test(line.text)) {
      entry.lines.push(line.text);
      entry.to = line.next;
    } else {
      // Comments, blank lines and stray text belong to no entry.
      finish();
    }
  }
  return null;
}

/** Where the visible text begins: after the block and one blank line that is not the last. */
export function bodyStart(text: string, fm: FrontMatter | null): number {
  if (fm === null) return 0;
  const { end } = fm;
  if (text.startsWith("\r\n", end) && end + 2 <= text.length) return end + 2;
  if (text[end] === "\n") return end + 1;
  return end;
}

export function fieldOf(fm: FrontMatter | null, key: string): FrontField | undefined {
  return fm?.fields.find((f) => f.key === key);
}

// ---- writing ------------------------------------------------------------------------------

const PLAIN_START = /^[ \-?:,[\]{}#&*!|>'"%@`]/;

/** A scalar as written: plain when YAML reads it back unchanged, else a JSON string. */
export function formatScalar(value: string): string {
  const plain =
    value !== "" &&
    // These read back as nothing.
    value !== "null" &&
    value !== "~" &&
    !PLAIN_START.test(value) &&
    !value.includes(": ") &&
    !value.includes(" #") &&
    !/[\r\n]/.test(value) &&
    !/[ :]$/.test(value);
  return plain ? value : JSON.stringify(value);
}

export function formatFlowItem(item: string): string {
  return /[,[\]{}]/.test(item) ? JSON.stringify(item) : formatScalar(item);
}

/** Puts entry lines in place of the key's entry, before the closing line, or in a new block. */
function place(text: string, fm: FrontMatter | null, key: string, lines: (nl: string) => string): TextChange {
  if (fm === null) {
    const gap = text === "" || text.startsWith("\n") || text.startsWith("\r\n") ? "" : "\n";
    return { from: 0, to: 0, insert: `---\n${lines("\n")}---\n${gap}` };
  }
  const existing = fieldOf(fm, key);
  if (existing !== undefined) return { from: existing.from, to: existing.to, insert: lines(fm.newline) };
  return { from: fm.closeFrom, to: fm.closeFrom, insert: lines(fm.newline) };
}

export function setScalar(text: string, fm: FrontMatter | null, key: string, value: string): TextChange {
  return place(text, fm, key, (nl) => `${key}: ${formatScalar(value)}${nl}`);
}

export function setList(
  text: string,
  fm: FrontMatter | null,
  key: string,
  items: readonly string[],
): TextChange | null {
  if (items.length === 0) return removeKey(fm, key);
  const existing = fieldOf(fm, key);
  if (existing?.value.type === "list" && existing.value.style === "block") {
    return place(
      text,
      fm,
      key,
      (nl) => `${key}:${nl}${items.map((item) => `  - ${formatScalar(item)}${nl}`).join("")}`,
    );
  }
  return place(text, fm, key, (nl) => `${key}: [${items.map(formatFlowItem).join(", ")}]${nl}`);
}

export function addEmpty(text: string, fm: FrontMatter | null, key: string): TextChange {
  return place(text, fm, key, (nl) => `${key}:${nl}`);
}

export function removeKey(fm: FrontMatter | null, key: string): TextChange | null {
  const existing = fieldOf(fm, key);
  return existing === undefined ? null : { from: existing.from, to: existing.to, insert: "" };
}

export function applyChange(text: string, change: TextChange | null): string {
  return change === null ? text : text.slice(0, change.from) + change.insert + text.slice(change.to);
}
