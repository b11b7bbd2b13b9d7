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

  it("offers to create only a title that isn't listed, ignoring case", () => {
    const ranked = rank([note("Plan.md"), note("Planning.md")], "plan");
    expect(offersCreate("PLAN ", ranked)).toBe(false);
    expect(offersCreate("Pla", rank([note("Plan.md")], "Pla"))).toBe(true);
    expect(offersCreate("   ", [])).toBe(false);
  });
});
