// The colour of a tag: the first `tagColors` entry of the graph settings that names the tag or
// one of its parents, else one of the ten non-grey palette colours picked by a hash of the
// tag's first part. Tag chips, hashtags and the graph views all use this rule.
import { isRecord, readJson, STORAGE_KEYS } from "../lib/storage";
import { TAG_COLOURS, isPaletteId, type PaletteColour } from "./palette";

/** 32-bit FNV-1a over the UTF-16 code units of a text. */
export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619);
  }
  return hash >>> 0;
}

export type TagColors = ReadonlyArray<readonly [string, string]>;

/** The palette id for a tag. */
export function tagColourId(tag: string, tagColors: TagColors = []): string {
  const lower = tag.toLowerCase();
  for (const [key, colour] of tagColors) {
    const k = key.toLowerCase();
    if (lower === k || lower.startsWith(`${k}/`)) return colour;
  }
  const first = lower.split("/")[0] ?? "";
  return (TAG_COLOURS[fnv1a(first) % TAG_COLOURS.length] as PaletteColour).id;
}

/** The CSS colour for a tag, following the theme. */
export function tagColour(tag: string, tagColors: TagColors = readTagColors()): string {
  return `var(--c-${tagColourId(tag, tagColors)})`;
}

/**
 * The `tagColors` of the stored graph settings (falling back to the older key), in insertion
 * order; entries that are not palette ids are skipped, anything unreadable gives none.
 */
export function parseTagColors(settings: unknown): TagColors {
  if (!isRecord(settings) || !isRecord(settings.tagColors)) return [];
  return Object.entries(settings.tagColors).filter((entry): entry is [string, string] => isPaletteId(entry[1]));
}

export function readTagColors(): TagColors {
  const current = readJson(STORAGE_KEYS.graphSettings);
  return parseTagColors(current !== undefined ? current : readJson(STORAGE_KEYS.graphSettingsV1));
}
