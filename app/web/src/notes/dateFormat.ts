// Date formats by token, as daily note names and template placeholders use them: "YYYY-MM-DD",
// "dddd, MMMM D, YYYY", "GGGG-[W]WW" and so on. Text in square brackets is literal. Parsing
// turns a format into a pattern for the whole text and only accepts a date that formats back
// to exactly the same text.

/** Every token, longest first: at each place the longest that fits wins. */
const TOKENS = [
  "YYYY", "GGGG", "gggg", "MMMM", "DDDD", "dddd",
  "MMM", "DDD", "ddd",
  "YY", "MM", "Do", "DD", "dd", "WW", "ww", "HH", "hh", "mm", "ss",
  "Q", "M", "D", "d", "E", "W", "w", "H", "h", "m", "s", "A", "a", "X", "x",
] as const;
type Token = (typeof TOKENS)[number];

type Part = { token: Token } | { text: string };

/** Splits a format into tokens and literal text. */
function scan(format: string): Part[] {
  const parts: Part[] = [];
  let literal = "";
  let i = 0;
  outer: while (i < format.length) {
    if (format[i] === "[") {
      const close = format.indexOf("]", i + 1);
      if (close > i) {
        literal += format.slice(i + 1, close);
        i = close + 1;
        continue;
      }
    }
    for (const token of TOKENS) {
      if (format.startsWith(token, i)) {
        if (literal !== "") parts.push({ text: literal });
        literal = "";
        parts.push({ token });
        i += token.length;
        continue outer;
      }
    }
    literal += format[i];
    i += 1;
  }
  if (literal !== "") parts.push({ text: literal });
  return parts;
}

interface Names {
  months: string[];
  monthsShort: string[];
  weekdays: string[];
  weekdaysShort: string[];
  weekdaysMin: string[];
}

const namesByLocale = new Map<string, Names>();

/** The locale's month and weekday names, made once per locale. */
function names(locale?: string): Names {
  const key = locale ?? "";
  const known = namesByLocale.get(key);
  if (known !== undefined) return known;
  const fmt = (options: Intl.DateTimeFormatOptions) => new Intl.DateTimeFormat(locale, options);
  const long = fmt({ month: "long" });
  const short = fmt({ month: "short" });
  const day = fmt({ weekday: "long" });
  const dayShort = fmt({ weekday: "short" });
  const months = Array.from({ length: 12 }, (_, m) => long.format(new Date(2023, m, 1)));
  const monthsShort = Array.from({ length: 12 }, (_, m) => short.format(new Date(2023, m, 1)));
  // 1 January 2023 was a Sunday.
  const weekdays = Array.from({ length: 7 }, (_, d) => day.format(new Date(2023, 0, 1 + d)));
  const weekdaysShort = Array.from({ length: 7 }, (_, d) => dayShort.format(new Date(2023, 0, 1 + d)));
  const made: Names = {
    months,
    monthsShort,
    weekdays,
    weekdaysShort,
    weekdaysMin: weekdaysShort.map((n) => [...n].slice(0, 2).join("")),
  };
  namesByLocale.set(key, made);
  return made;
}

const pad = (n: number, width: number) => String(n).padStart(width, "0");

function dayOfYear(date: Date): number {
  const start = Date.UTC(date.getFullYear(), 0, 1);
  const today = Date.UTC(date.getFullYear(), date.getMonth(), date.getDate());
  return Math.round((today - start) / 86_400_000) + 1;
}

/** The ISO week and its year: weeks start on Monday, week 1 holds the year's first Thursday. */
export function isoWeek(date: Date): { week: number; year: number } {
  const d = new Date(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()));
  const weekday = d.getUTCDay() || 7;
  d.setUTCDate(d.getUTCDate() + 4 - weekday);
  const year = d.getUTCFullYear();
  const week = Math.ceil(((d.getTime() - Date.UTC(year, 0, 1)) / 86_400_000 + 1) / 7);
  return { week, year };
}

const ORDINALS = ["th", "st", "nd", "rd"];
function ordinal(n: number): string {
  const tens = n % 100;
  const suffix = tens >= 11 && tens <= 13 ? "th" : (ORDINALS[n % 10] ?? "th");
  return `${n}${suffix}`;
}

function tokenValue(token: Token, date: Date, n: Names): string {
  const year = date.getFullYear();
  const hours = date.getHours();
  switch (token) {
    case "YYYY":
      return pad(year, 4);
    case "YY":
      return pad(((year % 100) + 100) % 100, 2);
    case "Q":
      return String(Math.floor(date.getMonth() / 3) + 1);
    case "MMMM":
      return n.months[date.getMonth()] ?? "";
    case "MMM":
      return n.monthsShort[date.getMonth()] ?? "";
    case "MM":
      return pad(date.getMonth() + 1, 2);
    case "M":
      return String(date.getMonth() + 1);
    case "DDDD":
      return pad(dayOfYear(date), 3);
    case "DDD":
      return String(dayOfYear(date));
    case "Do":
      return ordinal(date.getDate());
    case "DD":
      return pad(date.getDate(), 2);
    case "D":
      return String(date.getDate());
    case "dddd":
      return n.weekdays[date.getDay()] ?? "";
    case "ddd":
      return n.weekdaysShort[date.getDay()] ?? "";
    case "dd":
      return n.weekdaysMin[date.getDay()] ?? "";
    case "d":
      return String(date.getDay());
    case "E":
      return String(date.getDay() || 7);
    case "WW":
    case "ww":
      return pad(isoWeek(date).week, 2);
    case "W":
    case "w":
      return String(isoWeek(date).week);
    case "GGGG":
    case "gggg":
      return pad(isoWeek(date).year, 4);
    case "HH":
      return pad(hours, 2);
    case "H":
      return String(hours);
    case "hh":
      return pad(hours % 12 || 12, 2);
    case "h":
      return String(hours % 12 || 12);
    case "mm":
      return pad(date.getMinutes(), 2);
    case "m":
      return String(date.getMinutes());
    case "ss":
      return pad(date.getSeconds(), 2);
    case "s":
      return String(date.getSeconds());
    case "A":
      return hours < 12 ? "AM" : "PM";
    case "a":
      return hours < 12 ? "am" : "pm";
    case "X":
      return String(Math.floor(date.getTime() / 1000));
    case "x":
      return String(date.getTime());
  }
}

/** Formats a date; names come from the locale (the browser's when none is given). */
export function formatDate(date: Date, format: string, locale?: string): string {
  const n = names(locale);
  return scan(format)
    .map((part) => ("text" in part ? part.text : tokenValue(part.token, date, n)))
    .join("");
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const alternatives = (list: readonly string[]) =>
  [...list].sort((a, b) => b.length - a.length).map(escapeRegExp).join("|");

function tokenPattern(token: Token, n: Names): string {
  switch (token) {
    case "MMMM":
      return alternatives(n.months);
    case "MMM":
      return alternatives(n.monthsShort);
    case "dddd":
      return alternatives(n.weekdays);
    case "ddd":
      return alternatives(n.weekdaysShort);
    case "dd":
      return alternatives(n.weekdaysMin);
    case "Do":
      return "\\d{1,2}(?:st|nd|rd|th)";
    case "A":
    case "a":
      return "[AaPp][Mm]";
    case "YYYY":
    case "GGGG":
    case "gggg":
      return "\\d{4}";
    case "X":
    case "x":
      return "\\d+";
    case "DDDD":
      return "\\d{3}";
    case "DDD":
      // The plain day of the year runs from 1 to 366.
      return "\\d{1,3}";
    default:
      return token.length >= 2 ? "\\d{2}" : "\\d{1,3}";
  }
}

/** A local date from its parts; years below 100 stay as they are. */
function localDate(year: number, month: number, day: number, hours = 0, minutes = 0, seconds = 0): Date {
  const date = new Date(2000, 0, 1);
  date.setFullYear(year, month, day);
  date.setHours(hours, minutes, seconds, 0);
  return date;
}

/** Monday of ISO week 1 of a year. */
function isoWeekOneMonday(year: number): Date {
  const jan4 = localDate(year, 0, 4);
  const weekday = jan4.getDay() || 7;
  return localDate(year, 0, 4 - weekday + 1);
}

/**
 * Parses a text written in a format; null when it doesn't match, names a day that doesn't
 * exist, or lacks a year or month. The result is that day at local midnight.
 */
export function parseDate(text: string, format: string, locale?: string): Date | null {
  const n = names(locale);
  const parts = scan(format);
  const tokens: Token[] = [];
  let source = "^";
  for (const part of parts) {
    if ("text" in part) source += escapeRegExp(part.text);
    else {
      tokens.push(part.token);
      source += `(${tokenPattern(part.token, n)})`;
    }
  }
  const match = new RegExp(`${source}$`, "u").exec(text);
  if (match === null) return null;

  const got = new Map<Token, string>();
  tokens.forEach((token, i) => {
    if (!got.has(token)) got.set(token, match[i + 1] ?? "");
  });
  const num = (...keys: Token[]): number | undefined => {
    for (const key of keys) {
      const value = got.get(key);
      if (value !== undefined) return Number.parseInt(value, 10);
    }
    return undefined;
  };

  let date: Date | null = null;
  const instant = num("X") !== undefined ? num("X")! * 1000 : num("x");
  if (instant !== undefined) {
    date = new Date(instant);
  } else {
    const yy = num("YY");
    const year = num("YYYY") ?? (yy !== undefined ? 2000 + yy : undefined);
    const monthName = got.get("MMMM") ?? got.get("MMM");
    const month =
      monthName !== undefined
        ? Math.max(n.months.indexOf(monthName), n.monthsShort.indexOf(monthName))
        : (num("MM", "M") ?? 0) - 1;
    const hasMonth = monthName !== undefined || num("MM", "M") !== undefined;
    const week = num("WW", "ww", "W", "w");
    let hours = num("HH", "H");
    if (hours === undefined) {
      const h12 = num("hh", "h");
      if (h12 !== undefined) {
        const meridiem = (got.get("A") ?? got.get("a") ?? "").toLowerCase();
        hours = (h12 % 12) + (meridiem.startsWith("p") ? 12 : 0);
      }
    }
    const minutes = num("mm", "m") ?? 0;
    const seconds = num("ss", "s") ?? 0;
    if (week !== undefined && !hasMonth) {
      const weekYear = num("GGGG", "gggg") ?? year;
      if (weekYear === undefined) return null;
      const d = num("d");
      const weekday = num("E") ?? (d !== undefined ? d || 7 : 1);
      const monday = isoWeekOneMonday(weekYear);
      date = localDate(monday.getFullYear(), monday.getMonth(), monday.getDate() + (week - 1) * 7 + weekday - 1, hours ?? 0, minutes, seconds);
    } else if (num("DDDD", "DDD") !== undefined) {
      if (year === undefined) return null;
      date = localDate(year, 0, num("DDDD", "DDD")!, hours ?? 0, minutes, seconds);
    } else {
      if (year === undefined || !hasMonth) return null;
      date = localDate(year, month, num("Do", "DD", "D") ?? 1, hours ?? 0, minutes, seconds);
    }
  }
  if (Number.isNaN(date.getTime()) || formatDate(date, format, locale) !== text) return null;
  return localDate(date.getFullYear(), date.getMonth(), date.getDate());
}
