// Dates as the properties panel shows them. A bare "YYYY-MM-DD" is a local calendar day, never
// UTC midnight, so a date reads the same in every time zone.

const DAY_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** Reads a date value; null when the browser cannot make sense of it. */
export function parseDateValue(value: string): Date | null {
  const day = DAY_ONLY.exec(value.trim());
  if (day !== null) return new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
  const parsed = new Date(value);
  return Number.isNaN(parsed.getTime()) ? null : parsed;
}

export function isDateOnly(value: string): boolean {
  return DAY_ONLY.test(value.trim());
}

/** "Mar 5", with the year only when it is not this year; unreadable values as they are. */
export function shortDate(value: string, now: Date = new Date(), locale?: string): string {
  const date = parseDateValue(value);
  if (date === null) return value;
  const options: Intl.DateTimeFormatOptions = { month: "short", day: "numeric" };
  if (date.getFullYear() !== now.getFullYear()) options.year = "numeric";
  return date.toLocaleDateString(locale, options);
}

/** "just now", "5m ago", "3h ago", "2d ago"; the date for a day-only value or beyond a week. */
export function relativeTime(value: string, now: Date = new Date(), locale?: string): string {
  const date = parseDateValue(value);
  if (date === null) return value;
  const minutes = (now.getTime() - date.getTime()) / 60_000;
  if (isDateOnly(value) || minutes < 0 || minutes > 10_080) return shortDate(value, now, locale);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${Math.floor(minutes)}m ago`;
  if (minutes < 1440) return `${Math.round(minutes / 60)}h ago`;
  return `${Math.round(minutes / 1440)}d ago`;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** Today as "YYYY-MM-DD" in local time. */
export function localDay(now: Date = new Date()): string {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** Now as "YYYY-MM-DDTHH:MM" in local time. */
export function localMinute(now: Date = new Date()): string {
  return `${localDay(now)}T${pad(now.getHours())}:${pad(now.getMinutes())}`;
}
