// Plain questions about a note's text that the editor asks: its title heading, where the cursor
// starts, which line a jump lands on and which term it selects.

export interface TitleHeading {
  /** The heading's text, trimmed. */
  text: string;
  /** Offsets of the whole line. */
  lineFrom: number;
  lineTo: number;
  /** Offsets of the text after "# " (untrimmed ends excluded). */
  textFrom: number;
  textTo: number;
}

/** The first "# title" line from the body start, looked for over at most 50 lines. */
export function titleHeading(text: string, body: number): TitleHeading | null {
  let pos = body;
  for (let n = 0; n < 50 && pos <= text.length; n += 1) {
    const nl = text.indexOf("\n", pos);
    const lineTo = nl < 0 ? text.length : nl;
    const line = text.slice(pos, lineTo).replace(/\r$/, "");
    const m = /^#[ \t]+(.*\S)\s*$/.exec(line);
    if (m !== null) {
      const raw = m[1] ?? "";
      const textFrom = pos + line.indexOf(raw, 1);
      return {
        text: raw.trim(),
        lineFrom: pos,
        lineTo: pos + line.length,
        textFrom,
        textTo: textFrom + raw.length,
      };
    }
    if (nl < 0) break;
    pos = nl + 1;
  }
  return null;
}

const UNTITLED = /^Untitled( \(\d+\))?$/;

/** Where the cursor starts: the selected "Untitled", the end of a lone heading, or the body. */
export function initialSelection(text: string, body: number): { anchor: number; head: number } {
  const title = titleHeading(text, body);
  if (title !== null && UNTITLED.test(title.text)) return { anchor: title.textFrom, head: title.textTo };
  const rest = text.slice(body);
  if (/^[\r\n]*#[ \t][^\n]*[\r\n]*$/.test(rest) && title !== null)
    return { anchor: text.length, head: text.length };
  return { anchor: body, head: body };
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** The offset of the line holding the heading, found by its words, or null. */
export function findHeadingLine(text: string, heading: string): number | null {
  const words = heading
    .trim()
    .split(/\s+/)
    .filter((w) => w !== "")
    .map(escape);
  if (words.length === 0) return null;
  const re = new RegExp(`^#{1,6}[ \\t]+${words.join("[ \\t]+")}`, "im");
  const m = re.exec(text);
  return m === null ? null : m.index;
}

/** Where a jump lands: the first term from the heading onwards (else from the start), or the line. */
export function jumpTarget(
  text: string,
  heading: string | null,
  terms: readonly string[],
): { kind: "term"; from: number; to: number } | { kind: "line"; at: number } | null {
  const line = heading === null ? null : findHeadingLine(text, heading);
  const term = terms
    .find((t) => t.trim() !== "")
    ?.trim()
    .toLowerCase();
  if (term !== undefined) {
    const lower = text.toLowerCase();
    let at = lower.indexOf(term, line ?? 0);
    if (at < 0) at = lower.indexOf(term);
    if (at >= 0) return { kind: "term", from: at, to: at + term.length };
  }
  return line === null ? null : { kind: "line", at: line };
}
