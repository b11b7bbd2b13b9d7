// How release-note entries and dates read.

/** Upper-cases the first letter unless the first word looks like a name ("-", "_", "." or "/"). */
export function entryText(text: string): string {
  const first = text.split(/\s/, 1)[0] ?? "";
  if (/[-_./]/.test(first)) return text;
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** Splits text at backtick spans: odd pieces are code. */
export function codeSpans(text: string): { code: boolean; text: string }[] {
  const parts = text.split("`");
  // An unmatched backtick stays as text.
  if (parts.length % 2 === 0) return [{ code: false, text }];
  return parts.map((t, i) => ({ code: i % 2 === 1, text: t })).filter((p) => p.text !== "");
}

/** "Oct 20, 2026" in the local medium format; the raw text when it is not a date. */
export function noteDate(date: string, locale?: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (m === null) return date;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (Number.isNaN(d.getTime()) || d.getDate() !== Number(m[3])) return date;
  return new Intl.DateTimeFormat(locale, { year: "numeric", month: "short", day: "numeric" }).format(d);
}
