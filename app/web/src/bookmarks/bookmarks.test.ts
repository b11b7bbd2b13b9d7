import { beforeEach, describe, expect, test, vi } from "vitest";

const saved: unknown[] = [];
vi.mock("../client/commands", () => ({
  commands: {
    prefsLoad: () => Promise.resolve({ items: [{ type: "file", path: "a.md" }, { type: "heading", path: "b.md" }, "junk", { type: "search", query: "x" }] }),
    prefsSave: (name: string, value: unknown) => {
      saved.push([name, value]);
      return Promise.resolve(null);
    },
  },
}));

const { addBookmark, bookmarkStore, followBookmarks, loadBookmarks, moveBookmark, toggleBookmark } = await import("./bookmarks");

beforeEach(() => {
  bookmarkStore.set([]);
  saved.length = 0;
});

describe("bookmarks", () => {
  test("loading drops items without a bookmark's shape", async () => {
    await loadBookmarks();
    expect(bookmarkStore.get()).toEqual([{ type: "file", path: "a.md" }, { type: "search", query: "x" }]);
  });

  test("one heading bookmarked twice is kept once; toggling removes it; every change saves {items}", () => {
    const heading = { type: "heading" as const, path: "n.md", subpath: "#Plan" };
    addBookmark(heading);
    addBookmark({ ...heading });
    expect(bookmarkStore.get()).toEqual([heading]);
    expect(toggleBookmark({ ...heading, subpath: "#Other" })).toBe(true);
    expect(toggleBookmark(heading)).toBe(false);
    expect(saved.at(-1)).toEqual(["bookmarks", { items: [{ ...heading, subpath: "#Other" }] }]);
  });

  test("a renamed folder carries file and heading bookmarks below it, not searches or look-alike names", () => {
    bookmarkStore.set([
      { type: "file", path: "p/a.md" },
      { type: "heading", path: "p/q/b.md", subpath: "#H" },
      { type: "search", query: "p/a" },
      { type: "file", path: "pp/c.md" },
    ]);
    followBookmarks("p", "r");
    expect(bookmarkStore.get()).toEqual([
      { type: "file", path: "r/a.md" },
      { type: "heading", path: "r/q/b.md", subpath: "#H" },
      { type: "search", query: "p/a" },
      { type: "file", path: "pp/c.md" },
    ]);
  });

  test("moving clamps the target and ignores out-of-range sources", () => {
    bookmarkStore.set(["a", "b", "c"].map((q) => ({ type: "search" as const, query: q })));
    moveBookmark(0, 9);
    moveBookmark(7, 0);
    expect(bookmarkStore.get().map((b) => (b.type === "search" ? b.query : ""))).toEqual(["b", "c", "a"]);
  });
});
