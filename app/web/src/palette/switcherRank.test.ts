import { describe, expect, it } from "vitest";
import { fuzzyScore, fuzzyWords } from "./fuzzy";
import { offersCreate, rankNotes, type SwitcherNote } from "./switcherRank";

const note = (path: string, extra: Partial<SwitcherNote> = {}): SwitcherNote => ({
  path,
  title: path.replace(/^.*\//, "").replace(/\.md$/, ""),
  ...extra,
});
const rank = (notes: SwitcherNote[], query: string, recent: string[] = []) =>
  rankNotes(notes, recent, query, { locale: "en-US" });
const paths = (ranked: { note: SwitcherNote }[]) => ranked.map((r) => r.note.path);
const raw = (query: string, text: string) => fuzzyScore(fuzzyWords(query), text)!.score;

describe("switcher ranking", () => {
  it("takes an alias at 0.9 and the path at 0.7 when they score more", () => {
    const notes = [
      note("Quarterly report.md", { aliases: ["qbr"] }),
      note("Projects/Apollo/notes.md"),
      note("qbr draft.md"),
    ];
    const byAlias = rank(notes, "qbr");
    expect(byAlias[0]).toMatchObject({ match: "alias", alias: "qbr", aliasIndices: [0, 1, 2] });
    expect(byAlias[0]!.score).toBeCloseTo(raw("qbr", "qbr") * 0.9, 9);
    expect(byAlias[1]).toMatchObject({ match: "title", note: { path: "qbr draft.md" } });

    const byPath = rank(notes, "apollo");
    expect(byPath).toHaveLength(1);
    expect(byPath[0]).toMatchObject({ match: "path", pathIndices: [9, 10, 11, 12, 13, 14] });
    expect(byPath[0]!.score).toBeCloseTo(raw("apollo", "Projects/Apollo/notes") * 0.7, 9);

    // The title wins while it scores at least as much.
    expect(rank([note("Plan.md", { aliases: ["Plan"] })], "plan")[0]!.match).toBe("title");
  });

  it("adds the recent bonus, takes 2 from ended notes and breaks ties by title in locale order", () => {
    const notes = [note("b/Plan z.md"), note("a/Plan y.md"), note("Plan x.md", { status: "retired" }), note("Plan é.md")];
    const base = raw("plan", "Plan z");
    const ranked = rank(notes, "plan", ["b/Plan z.md", "a/Plan y.md"]);
    expect(paths(ranked)).toEqual(["b/Plan z.md", "a/Plan y.md", "Plan é.md", "Plan x.md"]);
    expect(ranked.map((r) => r.score)).toEqual([base + 3, base + 1.5, base, base - 2].map((s) => expect.closeTo(s, 9)));
  });

  it("lists recent notes first without a query, then the rest by title with ended notes last", () => {
    const notes = [
      note("Zeta.md"),
      note("old.md", { status: "superseded" }),
      note("alpha.md"),
      note("Émile.md"),
      note("recent.md"),
    ];
    const ranked = rank(notes, "  ", ["gone.md", "recent.md", "Zeta.md"]);
    expect(paths(ranked)).toEqual(["recent.md", "Zeta.md", "alpha.md", "Émile.md", "old.md"]);
    expect(ranked.every((r) => r.match === "none" && r.titleIndices.length === 0)).toBe(true);
  });

  it("drops notes without a match and keeps the first 100", () => {
    const notes = Array.from({ length: 150 }, (_, i) => note(`note ${String(i).padStart(3, "0")}.md`));
    expect(rank(notes, "note")).toHaveLength(100);
    expect(rank(notes, "")).toHaveLength(100);
    expect(rankNotes(notes, [], "note", { limit: 50 })).toHaveLength(50);
    expect(rank(notes, "nothing")).toEqual([]);
  });

  it("finds a title key by key as it is typed, and puts it first once typed in full", () => {
    // Every letter of "Year" also begins a later word ("Eye", "Year"), which once made the title
    // drop out from "Young Made Yea" on.
    const title = "Young Made Year Eye Compost";
    const notes = [note("Made Young Attach.md"), note(`${title}.md`), note("Young Control Made.md"), note("Yes.md")];
    for (let k = 1; k <= title.length; k += 1) expect(paths(rank(notes, title.slice(0, k))), title.slice(0, k)).toContain(`${title}.md`);
    const full = rank([...notes], title);
    expect(paths(full)).toEqual([`${title}.md`]);
    expect(full[0]!.score).toBeCloseTo(raw(title, title), 9);
    expect(offersCreate(title, full)).toBe(false);
  });

  it("offers to create only a title that isn't listed, ignoring case", () => {
    const ranked = rank([note("Plan.md"), note("Planning.md")], "plan");
    expect(offersCreate("PLAN ", ranked)).toBe(false);
    expect(offersCreate("Pla", rank([note("Plan.md")], "Pla"))).toBe(true);
    expect(offersCreate("   ", [])).toBe(false);
  });
});

// The ranking as it was first written: every note scored with `fuzzyScore`, all matches sorted.
// The switcher's faster ranking must agree with it exactly.
function referenceRank(notes: readonly SwitcherNote[], recent: readonly string[], query: string, limit: number, order: Map<SwitcherNote, number>) {
  const words = fuzzyWords(query);
  const recentAt = new Map<string, number>();
  recent.forEach((path, i) => {
    if (!recentAt.has(path)) recentAt.set(path, i);
  });
  const ranked: { note: SwitcherNote; score: number; match: string; indices: number[]; alias?: string }[] = [];
  for (const note of notes) {
    let best: (typeof ranked)[number] | null = null;
    const title = fuzzyScore(words, note.title);
    if (title !== null) best = { note, score: title.score, match: "title", indices: title.indices };
    for (const alias of note.aliases ?? []) {
      const m = fuzzyScore(words, alias);
      if (m !== null && (best === null || m.score * 0.9 > best.score)) best = { note, score: m.score * 0.9, match: "alias", indices: m.indices, alias };
    }
    const path = fuzzyScore(words, note.path.replace(/\.md$/i, ""));
    if (path !== null && (best === null || path.score * 0.7 > best.score)) best = { note, score: path.score * 0.7, match: "path", indices: path.indices };
    if (best === null) continue;
    const at = recentAt.get(note.path);
    if (at !== undefined) best.score += 3 * (1 - at / recent.length);
    if (note.status === "retired" || note.status === "superseded" || note.status === "deprecated") best.score -= 2;
    ranked.push(best);
  }
  ranked.sort((a, b) => b.score - a.score || order.get(a.note)! - order.get(b.note)!);
  return ranked.slice(0, limit);
}

describe("switcher ranking agreement", () => {
  it("gives the same rows, scores and highlights as scoring every note in full, for 600 random queries", () => {
    let seed = 12345;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)]!;
    const pieces = ["plan", "Plan", "garden", "Travel", "kitchen", "réunion", "İstanbul", "STRASSE", "straße", "notes", "q3", "ideaBox", "draft", "a", "ab", "ü", "日本", "x"];
    const seps = [" ", "-", "_", "/", ".", ",", ":", "(", ")", "'", "#", "", "  "];
    const text = () => Array.from({ length: 1 + Math.floor(random() * 4) }, () => pick(pieces) + pick(seps)).join("").trim() || "untitled";
    const notes: SwitcherNote[] = Array.from({ length: 700 }, (_, i) => {
      const title = i % 97 === 0 ? "Plan" : text();
      return {
        path: `${pick(["", "Projects/", "a/b/", "Notes/Garden/"])}${title}${i % 5 === 0 ? ".MD" : ".md"}`,
        title,
        aliases: random() < 0.2 ? [text(), text()] : random() < 0.1 ? [] : null,
        status: pick([null, null, null, "retired", "active", "deprecated"]),
      };
    });
    // Duplicates of the same entry, as a list may hold.
    notes.push(notes[3]!, notes[10]!);
    const recent = Array.from({ length: 20 }, () => pick(notes).path).concat(["missing.md"]);
    const queries: string[] = [];
    for (let q = 0; q < 600; q += 1) {
      const kind = q % 4;
      if (kind === 0) {
        const source = pick(notes).title.toLowerCase();
        const from = Math.floor(random() * source.length);
        queries.push(source.slice(from, from + 1 + Math.floor(random() * 6)));
      } else if (kind === 1) queries.push(Array.from({ length: 1 + Math.floor(random() * 3) }, () => pick(pieces).slice(0, 1 + Math.floor(random() * 3))).join(" "));
      else if (kind === 2) queries.push(pick("abcdeilnprstu".split("")) + pick("abcdeilnprstu".split("")));
      else queries.push(pick(notes).title);
    }
    const collator = new Intl.Collator("en-US");
    const order = new Map([...notes].sort((a, b) => collator.compare(a.title, b.title)).map((n, i) => [n, i]));
    let rows = 0;
    for (const query of queries) {
      for (const limit of [100, 7]) {
        const want = referenceRank(notes, recent, query, limit, order);
        rows += want.length;
        const got = rankNotes(notes, recent, query, { limit, locale: "en-US" });
        expect(got.map((r) => r.note), query).toEqual(want.map((r) => r.note));
        got.forEach((r, i) => {
          const w = want[i]!;
          expect(r.score, query).toBe(w.score);
          expect(r.match, query).toBe(w.match);
          if (r.match === "title") expect(r.titleIndices, query).toEqual(w.indices);
          if (r.match === "alias") expect([r.alias, r.aliasIndices], query).toEqual([w.alias, w.indices]);
          if (r.match === "path") expect(r.pathIndices, query).toEqual(w.indices);
        });
      }
    }
    expect(rows).toBeGreaterThan(20_000);
  }, 180_000); // 1 200 full rankings: seconds on a quiet machine, much longer on a loaded one
});
