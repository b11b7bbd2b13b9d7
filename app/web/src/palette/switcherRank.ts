// The quick switcher's ranking of notes, shared with link completion: a pure function of the
// notes, the recent note paths and the query.
import { fuzzyScore, fuzzyScoreBound, fuzzyScoreOnly, fuzzyWords, prepareText, prepareWords, type PreparedText } from "./fuzzy";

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

// The notes in title order and each note's place in it, kept per list and locale: the switcher
// ranks the same list on every keystroke, and comparing titles in locale order is the slow part
// of sorting.
interface TitleOrder {
  /** The notes sorted by title. */
  sorted: readonly SwitcherNote[];
  /** Each note's place in `sorted`, by its position in the list. */
  rank: Int32Array;
}
const titleOrders = new WeakMap<readonly SwitcherNote[], Map<string, TitleOrder>>();

function titleOrder(notes: readonly SwitcherNote[], locale?: string): TitleOrder {
  let byLocale = titleOrders.get(notes);
  if (byLocale === undefined) {
    byLocale = new Map();
    titleOrders.set(notes, byLocale);
  }
  const key = locale ?? "";
  let order = byLocale.get(key);
  if (order === undefined) {
    const c = collator(locale);
    const positions = notes.map((_, i) => i);
    // Equal titles keep their list order, as a stable sort of the notes would.
    positions.sort((a, b) => c.compare(notes[a]!.title, notes[b]!.title) || a - b);
    const rank = new Int32Array(notes.length);
    positions.forEach((at, place) => (rank[at] = place));
    order = { sorted: positions.map((i) => notes[i]!), rank };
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
  const words = fuzzyWords(query);

  if (words.length === 0) {
    const wanted = new Set(recent);
    const byPath = new Map<string, N>();
    for (const note of notes) if (wanted.has(note.path) && !byPath.has(note.path)) byPath.set(note.path, note);
    const out: RankedNote<N>[] = [];
    const taken = new Set<string>();
    for (const path of recent) {
      const note = byPath.get(path);
      if (note === undefined || taken.has(path)) continue;
      taken.add(path);
      out.push({ note, score: 0, match: "none", titleIndices: [] });
      if (out.length >= limit) return out;
    }
    // The rest by title, ended notes last: the title order is kept, so only what is shown is visited.
    for (const ended of [false, true]) {
      for (const note of order.sorted as readonly N[]) {
        if (out.length >= limit) return out;
        if (isEnded(note) !== ended || taken.has(note.path)) continue;
        out.push({ note, score: 0, match: "none", titleIndices: [] });
      }
    }
    return out;
  }

  const recentAt = new Map<string, number>();
  recent.forEach((path, i) => {
    if (!recentAt.has(path)) recentAt.set(path, i);
  });
  const wanted = prepareWords(words);
  const texts = preparedTexts(notes);
  // The best `limit` so far, as a heap whose root is the weakest of them.
  const heap = new TopK(limit, order.rank);
  // Typing on narrows the last query's matches: only notes that matched it can match now.
  const last = lastMatches.get(notes);
  const candidates = last !== undefined && narrows(last.words, words) ? last.matched : null;
  const count = candidates === null ? notes.length : candidates.length;
  const matched = new Int32Array(count);
  let matches = 0;
  for (let c = 0; c < count; c += 1) {
    const i = candidates === null ? c : candidates[c]!;
    const note = notes[i]!;
    const prepared = texts[i]!;
    let score = fuzzyScoreOnly(wanted, prepared.title);
    let match: Match = NaN;
    if (!Number.isNaN(score)) match = TITLE;
    // An alias or the path is scored only when its bound could beat what has matched so far.
    for (let a = 0; a < prepared.aliases.length; a += 1) {
      const alias = prepared.aliases[a]!;
      if (!Number.isNaN(score) && fuzzyScoreBound(wanted, alias) * ALIAS_FACTOR <= score) continue;
      const m = fuzzyScoreOnly(wanted, alias);
      if (!Number.isNaN(m) && (Number.isNaN(score) || m * ALIAS_FACTOR > score)) {
        score = m * ALIAS_FACTOR;
        match = a;
      }
    }
    const path = !Number.isNaN(score) && fuzzyScoreBound(wanted, prepared.path) * PATH_FACTOR <= score ? NaN : fuzzyScoreOnly(wanted, prepared.path);
    if (!Number.isNaN(path) && (Number.isNaN(score) || path * PATH_FACTOR > score)) {
      score = path * PATH_FACTOR;
      match = PATH;
    }
    if (Number.isNaN(match)) continue;
    matched[matches++] = i;
    const at = recentAt.get(note.path);
    if (at !== undefined) score += RECENT_BONUS * (1 - at / recent.length);
    if (prepared.ended) score -= ENDED_PENALTY;
    heap.offer(i, score, match);
  }
  lastMatches.set(notes, { words, matched: matched.subarray(0, matches) });
  // Highlights are worked out when a row is drawn: most of the kept rows are never in view.
  const highlights = (text: string) => {
    let indices: number[] | undefined;
    return () => (indices ??= fuzzyScore(words, text)!.indices);
  };
  return heap.sorted().map(({ index, score, match }): RankedNote<N> => {
    const note = notes[index]!;
    const prepared = texts[index]!;
    if (match === TITLE) {
      const title = highlights(note.title);
      return {
        note,
        score,
        match: "title",
        get titleIndices() {
          return title();
        },
      };
    }
    if (match === PATH) {
      const path = highlights(prepared.path.text);
      return {
        note,
        score,
        match: "path",
        titleIndices: [],
        get pathIndices() {
          return path();
        },
      };
    }
    const alias = prepared.aliases[match]!.text;
    const aliasHighlights = highlights(alias);
    return {
      note,
      score,
      match: "alias",
      titleIndices: [],
      alias,
      get aliasIndices() {
        return aliasHighlights();
      },
    };
  });
}

/** What matched best: the title, the path, or the alias at that position. */
type Match = number;
const TITLE = -1;
const PATH = -2;

interface NoteTexts {
  ended: boolean;
  title: PreparedText;
  aliases: PreparedText[];
  path: PreparedText;
}

// The notes' texts made ready for scoring, kept per list: the switcher ranks the same list on
// every keystroke, and index entries are not changed in place (a new index is a new list).
const preparedLists = new WeakMap<readonly SwitcherNote[], NoteTexts[]>();

/**
 * Makes a list ready for ranking by query, which the first ranking with words does otherwise. The
 * switcher calls it just after it shows, so that the first key typed finds the list ready.
 */
export function prepareNotes(notes: readonly SwitcherNote[]): void {
  preparedTexts(notes);
}

function preparedTexts(notes: readonly SwitcherNote[]): NoteTexts[] {
  let texts = preparedLists.get(notes);
  if (texts === undefined) {
    texts = notes.map((note) => ({
      ended: isEnded(note),
      title: prepareText(note.title),
      aliases: (note.aliases ?? []).map(prepareText),
      path: prepareText(stemPath(note.path)),
    }));
    preparedLists.set(notes, texts);
  }
  return texts;
}

// The last query ranked over each list and the notes that matched it, in list order.
const lastMatches = new WeakMap<readonly SwitcherNote[], { words: readonly string[]; matched: Int32Array }>();

/**
 * Whether every text that matches `next` also matches `previous`: each earlier word has only
 * grown at its end, and words may have been added. A word that matches from a start matches
 * with any prefix of it from the same start, and the starts tried are the same, so a match can
 * only be lost, never gained.
 */
function narrows(previous: readonly string[], next: readonly string[]): boolean {
  if (next.length < previous.length) return false;
  for (let w = 0; w < previous.length; w += 1) if (!next[w]!.startsWith(previous[w]!)) return false;
  return true;
}

interface Entry {
  index: number;
  score: number;
  match: Match;
}

/**
 * The `limit` best entries: higher score first, then title order, then list order (what a
 * stable sort by score and title gives).
 */
class TopK {
  private readonly entries: Entry[] = [];

  constructor(
    private readonly limit: number,
    private readonly ranks: Int32Array,
  ) {}

  /** Whether a comes before b in the result. */
  private before(a: Entry, b: Entry): boolean {
    if (a.score !== b.score) return a.score > b.score;
    const ra = this.ranks[a.index]!;
    const rb = this.ranks[b.index]!;
    if (ra !== rb) return ra < rb;
    return a.index < b.index;
  }

  offer(index: number, score: number, match: Match): void {
    const heap = this.entries;
    if (this.limit <= 0) return;
    if (heap.length < this.limit) {
      heap.push({ index, score, match });
      let i = heap.length - 1;
      while (i > 0) {
        const parent = (i - 1) >> 1;
        if (!this.before(heap[parent]!, heap[i]!)) break;
        [heap[parent], heap[i]] = [heap[i]!, heap[parent]!];
        i = parent;
      }
      return;
    }
    // The root is the weakest kept; most entries don't beat it.
    const root = heap[0]!;
    if (score < root.score) return;
    const entry = { index, score, match };
    if (!this.before(entry, root)) return;
    heap[0] = entry;
    let i = 0;
    for (;;) {
      const l = 2 * i + 1;
      const r = l + 1;
      let weakest = i;
      if (l < heap.length && this.before(heap[weakest]!, heap[l]!)) weakest = l;
      if (r < heap.length && this.before(heap[weakest]!, heap[r]!)) weakest = r;
      if (weakest === i) break;
      [heap[weakest], heap[i]] = [heap[i]!, heap[weakest]!];
      i = weakest;
    }
  }

  sorted(): Entry[] {
    return [...this.entries].sort((a, b) => (this.before(a, b) ? -1 : this.before(b, a) ? 1 : 0));
  }
}

/** Whether the switcher offers "Create “{query}”": a query that no listed title equals. */
export function offersCreate(query: string, ranked: readonly RankedNote[]): boolean {
  const wanted = query.trim().toLowerCase();
  return wanted !== "" && !ranked.some((r) => r.note.title.toLowerCase() === wanted);
}
