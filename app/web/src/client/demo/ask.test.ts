import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { AskEvent } from "../types";
import { NOTHING_MATCHES, startCannedAsk } from "./ask";
import { buildSampleGraph } from "./graph";

const sample = buildSampleGraph(300);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function collect(question: string) {
  const events: Array<[number, AskEvent]> = [];
  const start = Date.now();
  startCannedAsk(sample, question, (e) => events.push([Date.now() - start, e]));
  return events;
}

describe("canned ask", () => {
  test("streams search, trace, reading, tokens, sources and done on their schedule", () => {
    const events = collect("search ranking");
    vi.advanceTimersByTime(299);
    expect(events).toEqual([]);
    vi.runAllTimers();
    const kinds = events.map(([, e]) => e.kind);
    expect(events[0]).toEqual([300, { kind: "step", label: "Searching “search ranking”" }]);
    expect(events[1]?.[0]).toBe(500);
    expect(events[1]?.[1].kind).toBe("lit");
    const sources = events.find(([, e]) => e.kind === "sources")?.[1] as Extract<
      AskEvent,
      { kind: "sources" }
    >;
    expect(sources.notes.map((s) => s.n)).toEqual([1, 2, 3]);
    expect(events[2]).toEqual([900, { kind: "step", label: `Reading ${sources.notes[0]?.title}` }]);

    const tokens = events.filter(([, e]) => e.kind === "token") as Array<
      [number, Extract<AskEvent, { kind: "token" }>]
    >;
    expect(tokens[0]?.[0]).toBe(1500);
    for (let i = 1; i < tokens.length; i += 1) {
      const gap = (tokens[i]?.[0] ?? 0) - (tokens[i - 1]?.[0] ?? 0);
      expect(gap).toBeGreaterThanOrEqual(30);
      expect(gap).toBeLessThanOrEqual(120);
    }
    expect(tokens.every(([, t]) => t.text.length >= 2 && t.text.length <= 15)).toBe(true);
    const answer = tokens.map(([, t]) => t.text).join("");
    expect(answer).toContain(`notes. [[${sources.notes[0]?.title}]]`);
    expect(answer).toContain(`[[${sources.notes[2]?.title}]]`);
    expect(answer).toContain("`New chat`");

    const last = tokens.at(-1)?.[0] ?? 0;
    expect(events.slice(-2)).toEqual([
      [last + 50, { kind: "sources", notes: sources.notes }],
      [last + 60, { kind: "done" }],
    ]);
    expect(kinds.filter((k) => k === "done")).toHaveLength(1);
  });

  test("a question matching nothing says so, reads nothing and cites nothing", () => {
    const events = collect("xylophone");
    vi.runAllTimers();
    const text = events
      .filter(([, e]) => e.kind === "token")
      .map(([, e]) => (e as { text: string }).text)
      .join("");
    expect(text).toBe(NOTHING_MATCHES);
    expect(text).toBe("Nothing in the demo cortex matches that.");
    expect(events.some(([, e]) => e.kind === "step" && e.label.startsWith("Reading"))).toBe(false);
    expect(events.find(([, e]) => e.kind === "lit")?.[1]).toEqual({ kind: "lit", trace: [] });
    expect(events.slice(-2).map(([, e]) => e)).toEqual([{ kind: "sources", notes: [] }, { kind: "done" }]);
  });
});
