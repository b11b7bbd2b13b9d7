// The quick switcher's ranking of 10 000 note-index entries. The switcher ranks every note on each
// keystroke without a debounce, so what matters is the ranking for each key as a query is typed:
// goal 8 ms for every key. Opening the switcher ranks with the empty query (held to the older
// 50 ms target); just after it shows, the switcher makes the list ready for ranking by query,
// a task of its own before the first key (reported, no goal).
//
//   npx vitest bench --run --config vitest.bench.config.ts
// With QUORVANE_SWITCHER_RESULTS set, the judged figures are also written there as JSON.
import { writeFileSync } from "node:fs";
import { bench, describe } from "vitest";
import { prepareNotes, rankNotes } from "../src/palette/switcherRank";

const WORDS = ["garden", "travel", "kitchen", "projects", "reading", "music", "health", "work", "plan", "draft", "notes", "idea"];
const makeNotes = () =>
  Array.from({ length: 10_000 }, (_, i) => {
    const a = WORDS[i % WORDS.length] ?? "";
    const b = WORDS[(i * 7 + 3) % WORDS.length] ?? "";
    const c = WORDS[(i * 13 + 5) % WORDS.length] ?? "";
    const title = `${a} ${b} ${c} ${i}`;
    return { path: `Notes/${a}/${Math.floor(i / 100)}/${title}.md`, title, aliases: i % 10 === 0 ? [`${c} ${a}`] : [], status: i % 50 === 0 ? "retired" : null };
  });
const notes = makeNotes();
const recent = notes.slice(0, 50).map((n) => n.path);

const PER_KEY_GOAL_MS = 8;
const OPENING_GOAL_MS = 50;
const QUERIES = ["gar tra pla", "kitchen notes", "work 12"];
const ROUNDS = 15;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? 0;
}

/** Times each prefix of each query, as typed, over a few rounds on fresh lists. */
function perKey() {
  const opening: number[] = [];
  const preparing: number[] = [];
  const byKey = new Map<string, number[]>();
  for (let round = 0; round < ROUNDS; round += 1) {
    // A fresh list each round: a new note index is a new list, and nothing is kept from before.
    const list = makeNotes();
    const began = performance.now();
    rankNotes(list, recent, "");
    opening.push(performance.now() - began);
    const ready = performance.now();
    prepareNotes(list);
    preparing.push(performance.now() - ready);
    for (const query of QUERIES) {
      for (let k = 1; k <= query.length; k += 1) {
        const typed = query.slice(0, k);
        const t = performance.now();
        rankNotes(list, recent, typed);
        const ms = performance.now() - t;
        byKey.set(typed, [...(byKey.get(typed) ?? []), ms]);
      }
    }
  }
  const keys = [...byKey].map(([typed, times]) => ({ typed, median_ms: median(times), max_ms: Math.max(...times) }));
  const slowest = keys.reduce((a, b) => (b.median_ms > a.median_ms ? b : a));
  const all = [...byKey.values()].flat().sort((a, b) => a - b);
  const judge = (ok: boolean) => (ok ? "met" : "not met");
  const round2 = (v: number) => Math.round(v * 100) / 100;
  return {
    benchmark: "quick switcher",
    notes: notes.length,
    rounds: ROUNDS,
    queries: QUERIES,
    ranking_per_key_slowest_key: slowest.typed,
    ranking_per_key_ms: round2(slowest.median_ms),
    ranking_per_key_goal_ms: PER_KEY_GOAL_MS,
    ranking_per_key: judge(slowest.median_ms <= PER_KEY_GOAL_MS),
    ranking_per_key_p95_ms: round2(all[Math.floor(all.length * 0.95)] ?? 0),
    ranking_per_key_max_ms: round2(all.at(-1) ?? 0),
    opening_ranking_ms: round2(median(opening)),
    opening_ranking_goal_ms: OPENING_GOAL_MS,
    opening_ranking: judge(median(opening) <= OPENING_GOAL_MS),
    preparing_list_ms: round2(median(preparing)),
    keys: keys.map((k) => ({ typed: k.typed, median_ms: round2(k.median_ms), max_ms: round2(k.max_ms) })),
  };
}

const figures = perKey();
console.log(
  `ranking per key at ${figures.notes} entries: slowest key "${figures.ranking_per_key_slowest_key}" ${figures.ranking_per_key_ms} ms ` +
    `(median of ${figures.rounds}; goal ≤ ${figures.ranking_per_key_goal_ms} ms: ${figures.ranking_per_key}); ` +
    `p95 over every key ${figures.ranking_per_key_p95_ms} ms, max ${figures.ranking_per_key_max_ms} ms; ` +
    `opening (empty query) ${figures.opening_ranking_ms} ms (goal ≤ ${figures.opening_ranking_goal_ms} ms: ${figures.opening_ranking}); ` +
    `making the list ready after it shows ${figures.preparing_list_ms} ms`,
);
const out = process.env.QUORVANE_SWITCHER_RESULTS;
if (out) writeFileSync(out, `${JSON.stringify(figures, null, 2)}\n`);

describe("quick switcher", () => {
  bench("rank 10 000 notes, three-word query", () => {
    rankNotes(notes, recent, "gar tra pla");
  });
  bench("rank 10 000 notes, first key", () => {
    rankNotes(notes, recent, "g");
  });
});
