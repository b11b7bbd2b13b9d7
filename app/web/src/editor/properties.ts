// What the properties panel shows and how it converts values: labels, key sets, value types,
// tag normalisation and suggestions, and the texts of read-only values.
import { localDay, localMinute } from "../lib/dates";
import type { FrontMatter, FrontValue } from "./frontMatter";

export const HEADER_KEYS = new Set(["id", "tags", "created", "updated", "source", "kind", "status"]);

export const READ_ONLY_KEYS = new Set([
  "id",
  "created",
  "updated",
  "source",
  "kind",
  "status",
  "importance",
  "supersedes",
  "superseded_by",
  "verified",
  "verified_by",
  "review_every",
  "review_due",
  "valid_from",
  "valid_to",
  "source_ref",
  "confidence",
]);

export const DATE_KEYS = new Set([
  "date",
  "verified",
  "valid_from",
  "valid_to",
  "created",
  "updated",
  "review_due",
]);
export const LINK_KEYS = new Set(["supersedes", "superseded_by"]);

const LABELS: Record<string, string> = {
  title: "Title",
  importance: "Importance",
  date: "Date",
  verified: "Verified",
  verified_by: "Verified by",
  review_every: "Review every",
  valid_from: "Valid from",
  valid_to: "Valid until",
  supersedes: "Replaces",
  superseded_by: "Replaced by",
  source_ref: "Evidence",
  confidence: "Confidence",
  aliases: "Aliases",
};

export const FOLDER_LABELS: Record<string, string> = {
  memory: "Memory",
  decisions: "Decision",
  facts: "Fact",
  assets: "Asset",
  user: "Note",
};

export function labelOf(key: string): string {
  const known = LABELS[key];
  if (known !== undefined) return known;
  const spaced = key.replace(/[_-]+/g, " ");
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

export type PropertyType = "text" | "list" | "number" | "checkbox" | "date" | "datetime";

export const PROPERTY_TYPES: ReadonlyArray<{ type: PropertyType; label: string }> = [
  { type: "text", label: "Text" },
  { type: "list", label: "List" },
  { type: "number", label: "Number" },
  { type: "checkbox", label: "Checkbox" },
  { type: "date", label: "Date" },
  { type: "datetime", label: "Date and time" },
];

const NUMBER = /^-?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?$/;
const DATE = /^\d{4}-\d{2}-\d{2}$/;
const DATETIME = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?$/;

export function typeOf(value: FrontValue): PropertyType | null {
  if (value.type === "raw") return null;
  if (value.type === "list") return "list";
  const t = value.text;
  if (/^(true|false)$/i.test(t)) return "checkbox";
  if (NUMBER.test(t)) return "number";
  if (DATE.test(t)) return "date";
  if (DATETIME.test(t)) return "datetime";
  return "text";
}

function textOf(value: FrontValue): string {
  return value.type === "list" ? value.items.join(", ") : value.text;
}

/** The value converted to another type, as a list of items or a scalar text. */
export function convert(
  value: FrontValue,
  to: PropertyType,
  now: Date = new Date(),
): { items: string[] } | { text: string } {
  const text = textOf(value);
  switch (to) {
    case "list":
      return {
        items:
          value.type === "list"
            ? [...value.items]
            : text
                .split(",")
                .map((s) => s.trim())
                .filter((s) => s !== ""),
      };
    case "checkbox":
      return { text: /^(true|yes|1)$/i.test(text.trim()) ? "true" : "false" };
    case "number":
      return { text: NUMBER.test(text.trim()) ? text.trim() : "0" };
    case "date":
      if (DATE.test(text)) return { text };
      if (DATETIME.test(text)) return { text: text.slice(0, 10) };
      return { text: localDay(now) };
    case "datetime":
      if (DATETIME.test(text)) return { text };
      if (DATE.test(text)) return { text: `${text}T00:00` };
      return { text: localMinute(now) };
    case "text":
      return { text };
  }
}

/** A date-and-time value as the input shows it. */
export function datetimeInput(value: string): string {
  return value.replace(" ", "T").slice(0, 16);
}

/** A typed property name, or the reason it can't be added. */
export function propertyName(raw: string, fm: FrontMatter | null): { key: string } | { hint: string } {
  const key = raw.trim().replace(/\s+/g, "_");
  if (HEADER_KEYS.has(key) || fm?.fields.some((f) => f.key === key) === true)
    return { hint: "This note has it already" };
  if (!/^[A-Za-z_][A-Za-z0-9_-]*$/.test(key)) return { hint: "Letters, digits, - and _" };
  return { key };
}

// ---- tags ---------------------------------------------------------------------------------

/** The note's tags from its front matter: a list, or a scalar split at commas and spaces. */
export function tagsOf(fm: FrontMatter | null): string[] {
  const value = fm?.fields.find((f) => f.key === "tags")?.value;
  if (value === undefined || value.type === "raw") return [];
  if (value.type === "list") return value.items;
  return value.text
    .split(/[,\s]+/)
    .map((t) => t.replace(/^#/, ""))
    .filter((t) => t !== "");
}

/** A typed tag as stored: "#My Tag!" becomes "My-Tag". */
export function normaliseTag(raw: string): string {
  return raw
    .trim()
    .replace(/^#+/, "")
    .replace(/\s+/g, "-")
    .replace(/[^\p{L}\p{N}_/-]/gu, "")
    .replace(/^\/+|\/+$/g, "");
}

export interface TagSuggestion {
  tag: string;
  count: number;
}

/** Up to six known tags the note lacks that contain the typed text; prefixes first. */
export function suggestTags(
  all: readonly TagSuggestion[],
  carried: readonly string[],
  typed: string,
): TagSuggestion[] {
  const q = typed.trim().toLowerCase().replace(/^#/, "");
  const have = new Set(carried.map((t) => t.toLowerCase()));
  const matching = all.filter((t) => !have.has(t.tag.toLowerCase()) && t.tag.toLowerCase().includes(q));
  const starts = matching.filter((t) => t.tag.toLowerCase().startsWith(q));
  const others = matching.filter((t) => !t.tag.toLowerCase().startsWith(q));
  return [...starts, ...others].slice(0, 6);
}

// ---- read-only texts ----------------------------------------------------------------------

/** "agent:claude-code" reads "Claude Code"; "human" reads "you". */
export function sourceText(source: string): string {
  if (source === "human") return "you";
  return source
    .replace(/^agent:/, "")
    .split(/[-_\s]+/)
    .filter((p) => p !== "")
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
    .join(" ");
}

const UNITS: Record<string, string> = { d: "day", w: "week", m: "month", y: "year" };

/** "2w" reads "2 weeks", "1 d" "1 day"; anything else as it is. */
export function reviewEveryText(value: string): string {
  const m = /^\s*(\d+)\s*([dwmy])\s*$/i.exec(value);
  if (m === null) return value;
  const n = Number(m[1]);
  const unit = UNITS[(m[2] ?? "").toLowerCase()] ?? "";
  return `${n} ${unit}${n === 1 ? "" : "s"}`;
}

/** A confidence between 0 and 1 as a rounded percentage. */
export function confidenceText(value: string): string {
  const n = Number(value);
  return value.trim() !== "" && Number.isFinite(n) && n >= 0 && n <= 1 ? `${Math.round(n * 100)}%` : value;
}

/** The lit dots of an importance from 1 to 5, or null for another value. */
export function importanceDots(value: string): number | null {
  return /^[1-5]$/.test(value.trim()) ? Number(value.trim()) : null;
}
