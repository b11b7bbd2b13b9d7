// The quick switcher's ranking of notes, shared with link completion: a pure function of the
// notes, the recent note paths and the query.
import { fuzzyScore, fuzzyWords } from "./fuzzy";

/** What the ranking needs of a note (a note index entry fits). */
export interface SwitcherNote {
  path: string;
  title: string;
  aliases?: readonly string[] | null;
  status?: string | null;
}

export interface RankedNote<N extends SwitcherNote = SwitcherNote> {
  note: N;
  score: number;
  /** What matched best: the title, an alias or the path; "none" without a query. */
  match: "title" | "alias" | "path" | "none";
  /** Highlighted characters of the title (match "title"). */
  titleIndices: number[];
  /** The alias that matched, with its highlights (match "alias"). */
  alias?: string;
  aliasIndices?: number[];
  /** Highlights in the path without ".md" (match "path"). */
  pathIndices?: number[];
}

export const ENDED_STATUSES: readonly string[] = ["retired", "superseded", "deprecated"];
export const SWITCHER_LIMIT = 100;

const ALIAS_FACTOR = 0.9;
const PATH_FACTOR = 0.7;
const RECENT_BONUS = 3;
const ENDED_PENALTY = 2;

export const isEnded = (note: SwitcherNote): boolean =>
  note.status != null && ENDED_STATUSES.includes(note.status);

/** A path without its ".md" (any case). */
export const stemPath = (path: string): string => (/\.md$/i.test(path) ? path.slice(0, -3) : path);

const collators = new Map<string, Intl.Collator>();
function collator(locale?: string): Intl.Collator {
  const key = locale ?? "";
  let c = collators.get(key);
  if (c === undefined) {
    c = new Intl.Collator(locale);
    collators.set(key, c);
  }
  return c;
}

// Each note's place in title order, kept per list and locale: the switcher ranks the same list on
// every keystroke, and comparing titles in locale order is the slow part of sorting.
const titleOrders = new WeakMap<readonly SwitcherNote[], Map<string, Map<SwitcherNote, number>>>();

function titleOrder(notes: readonly SwitcherNote[], locale?: string): Map<SwitcherNote, number> {
  let byLocale = titleOrders.get(notes);
  if (byLocale === undefined) {
    byLocale = new Map();
    titleOrders.set(notes, byLocale);
  }
  const key = locale ?? "";
  let order = byLocale.get(key);
  if (order === undefined) {
    const c = collator(locale);
    const sorted = [...notes].sort((a, b) => c.compare(a.title, b.title));
    order = new Map(sorted.map((n, i) => [n, i]));
    byLocale.set(key, order);
  }
  return order;
}

export interface RankOptions {
  /** How many to keep; the switcher keeps 100, completion 50. */
  limit?: number;
  /** The locale of the title order (the browser's by default). */
  locale?: string;
}

/**
 * Ranks notes for a query. Without words: the recent notes that exist in recency order, then
 * the rest by title with ended notes last. With words: the best of the title's score, an
 * alias's score × 0.9 and the path's × 0.7; recent notes gain up to 3, ended notes lose 2;
 * ties go by title.
 */
export function rankNotes<N extends SwitcherNote>(
  notes: readonly N[],
  recent: readonly string[],
  query: string,
  options: RankOptions = {},
): RankedNote<N>[] {
  const limit = options.limit ?? SWITCHER_LIMIT;
  const order = titleOrder(notes, options.locale);
  const byTitle = (a: SwitcherNote, b: SwitcherNote) => (order.get(a) ?? 0) - (order.get(b) ?? 0);
  const words = fuzzyWords(query);

  if (words.length === 0) {
    const byPath = new Map<string, N>();
    for (const note of notes) if (!byPath.has(note.path)) byPath.set(note.path, note);
    const out: RankedNote<N>[] = [];
    const taken = new Set<string>();
    for (const path of recent) {
      const note = byPath.get(path);
      if (note === undefined || taken.has(path)) continue;
      taken.add(path);
      out.push({ note, score: 0, match: "none", titleIndices: [] });
      if (out.length >= limit) return out;
    }
    const rest = notes.filter((n) => !taken.has(n.path));
    rest.sort((a, b) => Number(isEnded(a)) - Number(isEnded(b)) || byTitle(a, b));
    for (const note of rest) {
      if (out.length >= limit) break;
      out.push({ note, score: 0, match: "none", titleIndices: [] });
    }
    return out;
  }

  const recentAt = new Map<string, number>();
  recent.forEach((path, i) => {
    if (!recentAt.has(path)) recentAt.set(path, i);
  });
  const ranked: RankedNote<N>[] = [];
  for (const note of notes) {
    let best: RankedNote<N> | null = null;
    const title = fuzzyScore(words, note.title);
    if (title !== null) best = { note, score: title.score, match: "title", titleIndices: title.indices };
    for (const alias of note.aliases ?? []) {
      const m = fuzzyScore(words, alias);
      if (m !== null && (best === null || m.score * ALIAS_FACTOR > best.score)) {
        best = { note, score: m.score * ALIAS_FACTOR, match: "alias", titleIndices: [], alias, aliasIndices: m.indices };
      }
    }
    const path = fuzzyScore(words, stemPath(note.path));
    if (path !== null && (best === null || path.score * PATH_FACTOR > best.score)) {
      best = { note, score: path.score * PATH_FACTOR, match: "path", titleIndices: [], pathIndices: path.indices };
    }
    if (best === null) continue;
    const at = recentAt.get(note.path);
    if (at !== undefined) best.score += RECENT_BONUS * (1 - at / recent.length);
    if (isEnded(note)) best.score -= ENDED_PENALTY;
    ranked.push(best);
  }
  ranked.sort((a, b) => b.score - a.score || byTitle(a.note, b.note));
  return ranked.slice(0, limit);
}

/** Whether the switcher offers "Create “{query}”": a query that no listed title equals. */
export function offersCreate(query: string, ranked: readonly RankedNote[]): boolean {
  const wanted = query.trim().toLowerCase();
  return wanted !== "" && !ranked.some((r) => r.note.title.toLowerCase() === wanted);
}
