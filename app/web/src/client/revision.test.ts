import { describe, expect, test } from "vitest";
import { createGraphCache, revisionStore } from "./revision";
import type { Graph } from "./types";

const graph = (n: number): Graph => ({ nodes: [], edges: [{ source: `n${n}`, target: "x" }] });

describe("graph cache", () => {
  test("keeps one promise per revision and fetches again for a new one", async () => {
    let fetches = 0;
    const at = createGraphCache(async () => graph(++fetches));
    const first = at(0);
    expect(at(0)).toBe(first);
    await first;
    expect(at(0)).toBe(first);
    expect(await at(1)).toEqual(graph(2));
    expect(fetches).toBe(2);
  });

  test("drops a failed fetch so the next request retries", async () => {
    let fetches = 0;
    const at = createGraphCache(async () => {
      fetches += 1;
      if (fetches === 1) throw "index busy";
      return graph(fetches);
    });
    const failing = at(3);
    expect(at(3)).toBe(failing);
    await expect(failing).rejects.toBe("index busy");
    expect(await at(3)).toEqual(graph(2));
    expect(fetches).toBe(2);
  });
});

test("the revision store notifies subscribers until they leave", () => {
  const seen: number[] = [];
  const leave = revisionStore.subscribe((r) => seen.push(r));
  const start = revisionStore.get();
  revisionStore.bump();
  leave();
  revisionStore.bump();
  expect(seen).toEqual([start + 1]);
  expect(revisionStore.get()).toBe(start + 2);
});
