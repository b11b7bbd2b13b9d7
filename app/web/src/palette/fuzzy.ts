// The page's fuzzy scorer: the palette, the quick switcher, link completion and the template
// picker all rank with it. A query is split into words; every word must match the text in
// order, and a match scores higher at the start of the text, at word starts and in runs.

export interface FuzzyMatch {
  score: number;
  /** Matched character indices into the text, ascending, each once. */
  indices: number[];
}

const TEXT_START_BONUS = 8;
const WORD_START_BONUS = 6;
const CONSECUTIVE_BONUS = 5;
const SKIP_PENALTY = 0.2;
const SKIP_PENALTY_CAP = 10;
const LEAD_PENALTY = 0.15;
const LEAD_PENALTY_CAP = 20;
const LENGTH_PENALTY = 0.02;
const EXACT_BONUS = 20;
const MAX_STARTS = 8;

const SEPARATORS = new Set([..." \t\n\r-_/.,:;()[]'\"#"]);

/** The query's words: lower case, split at white space. */
export function fuzzyWords(query: string): string[] {
  return query
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== "");
}

function isLower(c: string): boolean {
  const code = c.charCodeAt(0);
  if (code < 128) return code >= 97 && code <= 122;
  return c !== c.toUpperCase() && c === c.toLowerCase();
}

function isUpper(c: string): boolean {
  const code = c.charCodeAt(0);
  if (code < 128) return code >= 65 && code <= 90;
  return c !== c.toLowerCase() && c === c.toUpperCase();
}

const isSpace = (c: string) => c === " " || c === "\t" || (c > "\u007f" && /\s/u.test(c));

/** Which positions of a text begin a word (the text's start, after a separator, camel humps). */
function wordStarts(text: string): boolean[] {
  const starts = new Array<boolean>(text.length);
  let prev = "";
  for (let i = 0; i < text.length; i++) {
    const c = text.charAt(i);
    starts[i] = i === 0 || SEPARATORS.has(prev) || isSpace(prev) || (isUpper(c) && isLower(prev));
    prev = c;
  }
  return starts;
}

/** Whether every word's characters occur in order: the cheap test that most texts fail. */
function mayMatch(words: readonly string[], lower: string): boolean {
  for (const word of words) {
    let at = -1;
    for (const ch of word) {
      at = lower.indexOf(ch, at + 1);
      if (at < 0) return false;
    }
  }
  return true;
}

/** The text in lower case, index for index with the text. */
function lowerOf(text: string): string {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return lower;
  // Lower-casing a few characters changes their length; those stay as they are.
  return [...text].map((c) => (c.toLowerCase().length === c.length ? c.toLowerCase() : c)).join("");
}

function startBonus(i: number, starts: boolean[]): number {
  if (i === 0) return TEXT_START_BONUS;
  return starts[i] ? WORD_START_BONUS : 0;
}

/**
 * Whether the word's characters from `from` on occur in order in the text from `at` on. A later
 * character of a word moves ahead to a word start only when the rest of the word still fits
 * after it: otherwise a text holding the word would fail to match ("yea" in "Made Year", whose
 * "e" would leap to "Eye" and leave no "a" after it).
 */
function restFits(word: string, from: number, lower: string, at: number): boolean {
  for (let k = from; k < word.length; k++) {
    const found = lower.indexOf(word.charAt(k), at);
    if (found < 0) return false;
    at = found + 1;
  }
  return true;
}

/** One attempt from a start position: its score and indices, or null when the rest can't match. */
function attempt(word: string, lower: string, starts: boolean[], start: number): { score: number; indices: number[] } | null {
  let score = 1 + startBonus(start, starts);
  const indices = [start];
  let prev = start;
  for (let k = 1; k < word.length; k++) {
    const ch = word.charAt(k);
    let at: number;
    if (lower[prev + 1] === ch) at = prev + 1;
    else {
      const first = lower.indexOf(ch, prev + 1);
      if (first < 0) return null;
      at = first;
      for (let j = first; j < lower.length; j++) {
        if (lower[j] === ch && starts[j]) {
          if (j === first || restFits(word, k + 1, lower, j + 1)) at = j;
          break;
        }
      }
    }
    score += 1;
    if (at === prev + 1) score += CONSECUTIVE_BONUS;
    else score -= SKIP_PENALTY * Math.min(at - prev - 1, SKIP_PENALTY_CAP);
    score += startBonus(at, starts);
    indices.push(at);
    prev = at;
  }
  score -= LEAD_PENALTY * Math.min(start, LEAD_PENALTY_CAP);
  return { score, indices };
}

function scoreWord(word: string, lower: string, starts: boolean[]): { score: number; indices: number[] } | null {
  let best: { score: number; indices: number[] } | null = null;
  let from = 0;
  for (let tries = 0; tries < MAX_STARTS; tries++) {
    const start = lower.indexOf(word.charAt(0), from);
    if (start < 0) break;
    const result = attempt(word, lower, starts, start);
    // A later start can only see less of the text: stop at the first that can't finish.
    if (result === null) break;
    if (best === null || result.score > best.score) best = result;
    from = start + 1;
  }
  return best;
}

/**
 * Scores words (see `fuzzyWords`) against a text; null when a word doesn't match. With no words
 * every text matches with a score of 0 less the length penalty.
 */
export function fuzzyScore(words: readonly string[], text: string): FuzzyMatch | null {
  const chars = lowerOf(text);
  if (!mayMatch(words, chars)) return null;
  const starts = wordStarts(text);
  let total = 0;
  const all: number[] = [];
  for (const word of words) {
    const result = scoreWord(word, chars, starts);
    if (result === null) return null;
    total += result.score;
    all.push(...result.indices);
  }
  total -= LENGTH_PENALTY * text.length;
  if (words.length > 0 && chars === words.join(" ")) total += EXACT_BONUS;
  const indices = [...new Set(all)].sort((a, b) => a - b);
  return { score: total, indices };
}

// ---- Ranking many texts for one query ----
//
// The quick switcher scores every note on each keystroke. What depends only on a text (its lower
// case, its word starts, which characters it holds) is worked out once per text and kept; the
// query is scored without building index lists, and the indices are worked out afterwards for
// the few texts that are shown. The arithmetic is the same as `fuzzyScore`'s, step for step, so
// the scores are the same numbers.

/** A text made ready for `fuzzyScoreOnly`. */
export interface PreparedText {
  readonly text: string;
  readonly lower: string;
  /** 1 where a word begins. */
  readonly starts: Uint8Array;
  /** Which characters the lower-cased text holds, folded into 32 bits (see `charMask`). */
  readonly mask: number;
}

/** One bit per character class: a–z have their own, everything else shares the rest by code. */
function charBit(code: number): number {
  if (code >= 97 && code <= 122) return 1 << (code - 97);
  return 1 << (26 + (code % 6));
}

/** The characters of a lower-cased text (or of a query's words) as a bit set. */
export function charMask(lower: string): number {
  let mask = 0;
  for (let i = 0; i < lower.length; i += 1) mask |= charBit(lower.charCodeAt(i));
  return mask;
}

// The separators by character code, for the ASCII fast path of `startsOf`.
const SEPARATOR_CODES = new Uint8Array(128);
for (const c of SEPARATORS) SEPARATOR_CODES[c.charCodeAt(0)] = 1;

/** `wordStarts` as bytes, without building strings for ASCII text. */
function startsOf(text: string): Uint8Array {
  const n = text.length;
  const out = new Uint8Array(n);
  if (n === 0) return out;
  out[0] = 1;
  let prev = text.charCodeAt(0);
  for (let i = 1; i < n; i += 1) {
    const code = text.charCodeAt(i);
    const upper = code < 128 ? code >= 65 && code <= 90 : isUpper(text.charAt(i));
    let start: boolean;
    // Every ASCII space is a separator; only the others need the slower tests.
    if (prev < 128) start = SEPARATOR_CODES[prev] === 1 || (upper && prev >= 97 && prev <= 122);
    else start = isSpace(text.charAt(i - 1)) || (upper && isLower(text.charAt(i - 1)));
    if (start) out[i] = 1;
    prev = code;
  }
  return out;
}

export function prepareText(text: string): PreparedText {
  const lower = lowerOf(text);
  return { text, lower, starts: startsOf(text), mask: charMask(lower) };
}

/** The query's words ready for `fuzzyScoreOnly`: the words, their character set and their join. */
export interface PreparedWords {
  readonly words: readonly string[];
  readonly mask: number;
  readonly joined: string;
  /** The most the words can score before the text's length and exact-match terms. */
  readonly most: number;
}

export function prepareWords(words: readonly string[]): PreparedWords {
  // A word's first character earns at most 1 + the text-start bonus; every later one at most
  // 1 + the run bonus + the word-start bonus (a later character is never at the text's start).
  let most = 0;
  for (const word of words) most += 1 + TEXT_START_BONUS + (word.length - 1) * (1 + CONSECUTIVE_BONUS + WORD_START_BONUS);
  return { words, mask: charMask(words.join("")), joined: words.join(" "), most };
}

/**
 * A number no smaller than any score `fuzzyScoreOnly` can give the text (with 1 to spare for
 * rounding), so a text whose bound can't beat a score needn't be scored.
 */
export function fuzzyScoreBound(query: PreparedWords, text: PreparedText): number {
  return query.most + 1 - LENGTH_PENALTY * text.text.length + (text.lower === query.joined ? EXACT_BONUS : 0);
}

/** `attempt`'s score alone; NaN when the rest of the word can't match. */
function attemptScore(word: string, lower: string, starts: Uint8Array, start: number): number {
  let score = 1 + (start === 0 ? TEXT_START_BONUS : starts[start] === 1 ? WORD_START_BONUS : 0);
  let prev = start;
  const end = lower.length;
  for (let k = 1; k < word.length; k++) {
    const ch = word.charCodeAt(k);
    let at: number;
    if (lower.charCodeAt(prev + 1) === ch) at = prev + 1;
    else {
      const first = lower.indexOf(word.charAt(k), prev + 1);
      if (first < 0) return NaN;
      at = first;
      for (let j = first; j < end; j++) {
        if (starts[j] === 1 && lower.charCodeAt(j) === ch) {
          if (j === first || restFits(word, k + 1, lower, j + 1)) at = j;
          break;
        }
      }
    }
    score += 1;
    if (at === prev + 1) score += CONSECUTIVE_BONUS;
    else score -= SKIP_PENALTY * Math.min(at - prev - 1, SKIP_PENALTY_CAP);
    score += at === 0 ? TEXT_START_BONUS : starts[at] === 1 ? WORD_START_BONUS : 0;
    prev = at;
  }
  score -= LEAD_PENALTY * Math.min(start, LEAD_PENALTY_CAP);
  return score;
}

/** `scoreWord`'s best score alone; NaN for no match. */
function scoreWordOnly(word: string, lower: string, starts: Uint8Array): number {
  let best = NaN;
  let from = 0;
  const first = word.charAt(0);
  for (let tries = 0; tries < MAX_STARTS; tries++) {
    const start = lower.indexOf(first, from);
    if (start < 0) break;
    const score = attemptScore(word, lower, starts, start);
    if (Number.isNaN(score)) break;
    if (Number.isNaN(best) || score > best) best = score;
    from = start + 1;
  }
  return best;
}

/**
 * The score `fuzzyScore` gives a text, without its indices; NaN when a word doesn't match.
 * Scores must then be turned into highlights with `fuzzyScore` for the texts that are shown.
 */
export function fuzzyScoreOnly(query: PreparedWords, text: PreparedText): number {
  const { words } = query;
  if ((query.mask & ~text.mask) !== 0) return NaN;
  const lower = text.lower;
  if (!mayMatch(words, lower)) return NaN;
  let total = 0;
  for (const word of words) {
    const score = scoreWordOnly(word, lower, text.starts);
    if (Number.isNaN(score)) return NaN;
    total += score;
  }
  total -= LENGTH_PENALTY * text.text.length;
  if (words.length > 0 && lower === query.joined) total += EXACT_BONUS;
  return total;
}
