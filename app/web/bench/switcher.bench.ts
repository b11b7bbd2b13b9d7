// The quick switcher's ranking of 10 000 note-index entries for a three-word query: the switcher
// ranks every note on each keystroke, so one ranking should take well under 50 ms.
//
//   npx vitest bench --run --config vitest.bench.config.ts
import { bench, describe } from "vitest";
import { rankNotes } from "../src/palette/switcherRank";

const WORDS = ["garden", "travel", "kitchen", "projects", "reading", "music", "health", "work", "plan", "draft", "notes", "idea"];
const notes = Array.from({ length: 10_000 }, (_, i) => {
  const a = WORDS[i % WORDS.length] ?? "";
  const b = WORDS[(i * 7 + 3) % WORDS.length] ?? "";
  const c = WORDS[(i * 13 + 5) % WORDS.length] ?? "";
  const title = `${a} ${b} ${c} ${i}`;
  return { path: `Notes/${a}/${Math.floor(i / 100)}/${title}.md`, title, aliases: i % 10 === 0 ? [`${c} ${a}`] : [], status: i % 50 === 0 ? "retired" : null };
});
const recent = notes.slice(0, 50).map((n) => n.path);

describe("quick switcher", () => {
  bench("rank 10 000 notes, three-word query", () => {
    rankNotes(notes, recent, "gar tra pla");
  });
});
