import { describe, expect, test } from "vitest";
import type { AskEvent, ChatDocument } from "../client/types";
import type { GraphSignal } from "../graph/signal";
import { createChatStore, PAUSE_MS, type ChatDeps } from "./chatStore";

interface Deferred {
  resolve(v?: unknown): void;
  reject(e: unknown): void;
  promise: Promise<unknown>;
}
const deferred = (): Deferred => {
  let resolve!: (v?: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((a, b) => ((resolve = a), (reject = b)));
  return { resolve, reject, promise };
};
const flush = () => new Promise((r) => setTimeout(r, 0));

/** A store over fakes that record every backend call in order; saves wait when asked to. */
function harness(options: { holdSaves?: boolean; saveAnswer?: (question: string, answer: string) => Promise<unknown> } = {}) {
  const calls: string[] = [];
  const saved: ChatDocument[] = [];
  const stored = new Map<string, ChatDocument>();
  const streams: { question: string; history: unknown; resume: string | null; emit: (e: AskEvent) => void }[] = [];
  const signals: GraphSignal[] = [];
  const heldSaves: Deferred[] = [];
  const logs: string[] = [];
  let now = Date.UTC(2026, 5, 1, 9, 0, 0);
  const deps: ChatDeps = {
    ask: (question, history, resume, onEvent) => {
      calls.push(`ask ${question}`);
      streams.push({ question, history, resume, emit: onEvent });
      return Promise.resolve();
    },
    answerCancel: () => (calls.push("answer_cancel"), Promise.resolve(null)),
    chatsList: () => (calls.push("chats_list"), Promise.resolve([])),
    chatLoad: (id) => {
      calls.push(`chat_load ${id}`);
      const doc = stored.get(id);
      return doc === undefined ? Promise.reject(`No chat ${id}`) : Promise.resolve(structuredClone(doc));
    },
    chatSave: async (chat) => {
      calls.push(`chat_save ${chat.id}`);
      if (options.holdSaves === true) {
        const d = deferred();
        heldSaves.push(d);
        await d.promise;
      }
      saved.push(structuredClone(chat));
      stored.set(chat.id, structuredClone(chat));
      calls.push(`saved ${chat.id}`);
    },
    chatDelete: (id) => (calls.push(`chat_delete ${id}`), stored.delete(id), Promise.resolve(null)),
    saveAnswer: (q, a) => (calls.push(`save_answer ${q}`), options.saveAnswer?.(q, a) ?? Promise.resolve({})),
    signal: (s) => signals.push(s),
    now: () => now,
    random: () => 0.5,
    log: (prefix) => logs.push(prefix),
  };
  const store = createChatStore(deps);
  return {
    store,
    calls,
    saved,
    stored,
    streams,
    signals,
    heldSaves,
    logs,
    advance: (ms: number) => (now += ms),
    last: () => streams[streams.length - 1]!,
    turns: () => store.get().chat.turns,
  };
}

const answer = (h: ReturnType<typeof harness>, text = "An answer [[Plan]].") => {
  const s = h.last();
  s.emit({ kind: "step", label: `Searching “${s.question}”` });
  s.emit({ kind: "lit", trace: [{ from: null, to: "n1", strength: 1, via: false }] });
  s.emit({ kind: "token", text });
  s.emit({ kind: "sources", notes: [{ n: 1, note_id: "n1", path: "Plan.md", title: "Plan" }] });
  s.emit({ kind: "done" });
};

describe("the ask loop", () => {
  test("events fill the turn, light the graph and the done chat is stored without local ids", async () => {
    const h = harness();
    h.store.ask("  What is the plan?  ");
    expect(h.turns()[0]).toMatchObject({ question: "What is the plan?", state: "working", text: "" });
    const s = h.last();
    s.emit({ kind: "token", text: "draft" });
    s.emit({ kind: "discard" });
    s.emit({ kind: "lit", trace: [{ from: null, to: "a", strength: 1, via: false }] });
    s.emit({ kind: "lit", trace: [{ from: "a", to: "b", strength: 0, via: true }] });
    s.emit({ kind: "session", agent: "Claude Code", id: "s-1", resume: "claude --resume s-1" });
    s.emit({ kind: "token", text: " The plan. " });
    s.emit({ kind: "sources", notes: [{ n: 1, note_id: "n1", path: "Plan.md", title: "Plan" }] });
    s.emit({ kind: "done" });
    expect(h.signals.map((x) => (x.kind === "answer" ? `answer ${x.extend}` : x.kind))).toEqual(["answer false", "answer true"]);
    const turn = h.turns()[0]!;
    expect(turn).toMatchObject({ text: "The plan.", state: "done", session: { id: "s-1" } });
    await flush();
    expect(h.saved).toHaveLength(1);
    const doc = h.saved[0]!;
    expect(Object.keys(doc)).toEqual(["id", "title", "created", "updated", "turns"]);
    expect(doc.turns).toEqual([
      {
        question: "What is the plan?",
        text: "The plan.",
        steps: [],
        sources: [{ n: 1, note_id: "n1", path: "Plan.md", title: "Plan" }],
        at: turn.at,
        state: "done",
        session: { agent: "Claude Code", id: "s-1", resume: "claude --resume s-1" },
      },
    ]);
    expect(h.calls).toContain("chats_list");
  });

  test("a discard and the whole answer replace the cut text without an empty frame; the chat and a saved memory keep the whole answer", async () => {
    const memories: string[] = [];
    const h = harness({ saveAnswer: (_q, a) => (memories.push(a), Promise.resolve({})) });
    h.store.ask("What soup?");
    const shown: string[] = [];
    h.store.subscribe(() => shown.push(h.turns()[0]!.text));
    const s = h.last();
    s.emit({ kind: "token", text: "Your notes s" });
    s.emit({ kind: "discard" });
    s.emit({ kind: "token", text: "Your notes say [[Soup]]." });
    s.emit({ kind: "sources", notes: [{ n: 1, note_id: "soup", path: "Soup.md", title: "Soup" }] });
    s.emit({ kind: "done" });
    expect(shown.filter((t, i) => t !== shown[i - 1])).toEqual(["Your notes s", "Your notes say [[Soup]]."]);
    await h.store.settled();
    expect((h.saved.at(-1)!.turns as { text: string }[])[0]!.text).toBe("Your notes say [[Soup]].");
    await h.store.saveAsMemory(h.turns()[0]!.local);
    expect(memories).toEqual(["Your notes say [[Soup]]."]);
  });

  test("a discard with no token after it clears the text at the next record, or when stopped", () => {
    const h = harness();
    h.store.ask("q");
    const s = h.last();
    s.emit({ kind: "token", text: "Let me look." });
    s.emit({ kind: "discard" });
    s.emit({ kind: "step", label: "Searching" });
    expect(h.turns()[0]).toMatchObject({ text: "", steps: ["Searching"] });
    s.emit({ kind: "token", text: "Found." });
    s.emit({ kind: "discard" });
    h.store.stop();
    expect(h.turns()[0]).toMatchObject({ text: "", state: "stopped" });
  });

  test("a follow-up sends the done turns as history and the latest session as resume", () => {
    const h = harness();
    h.store.ask("first");
    h.last().emit({ kind: "session", agent: "Claude Code", id: "s-9", resume: "x" });
    answer(h, "one");
    h.store.ask("second");
    h.last().emit({ kind: "error", message: "boom" });
    h.store.ask("third");
    expect(h.last().history).toEqual([{ question: "first", answer: "one", sources: ["n1"] }]);
    expect(h.last().resume).toBe("s-9");
    expect(h.turns()[1]).toMatchObject({ state: "error", error: "boom" });
  });

  test("stop cancels, keeps later events out and stores the turn as stopped; a working turn is never stored", async () => {
    const h = harness();
    h.store.ask("q1");
    answer(h);
    await flush();
    h.store.ask("q2");
    const s = h.last();
    s.emit({ kind: "token", text: "partial" });
    h.store.stop();
    s.emit({ kind: "token", text: " more" });
    s.emit({ kind: "done" });
    expect(h.turns()[1]).toMatchObject({ text: "partial", state: "stopped" });
    expect(h.calls).toContain("answer_cancel");
    // The third turn is working while the save of the stop settles: it stays out.
    h.store.ask("q3");
    await flush();
    const docs = h.saved.map((d) => (d.turns as { state: string }[]).map((t) => t.state));
    expect(docs.at(-1)).toEqual(["done", "stopped"]);
    for (const states of docs) expect(states).not.toContain("working");
  });

  test("a new question while one is working marks it stopped and ignores its events", () => {
    const h = harness();
    h.store.ask("q1");
    const first = h.last();
    h.store.ask("q2");
    first.emit({ kind: "token", text: "late" });
    expect(h.turns().map((t) => [t.state, t.text])).toEqual([
      ["stopped", ""],
      ["working", ""],
    ]);
  });

  test("an empty question does nothing; a rejected stream becomes an error", async () => {
    const h = harness();
    h.store.ask("   ");
    expect(h.calls).toEqual([]);
    const store = createChatStore({
      ...({} as ChatDeps),
      ask: () => Promise.reject("the model is down"),
      answerCancel: () => Promise.resolve(),
      chatsList: () => Promise.resolve([]),
      chatSave: () => Promise.resolve(),
      signal: () => undefined,
      now: () => 0,
      random: () => 0,
      log: () => undefined,
    });
    store.ask("hi");
    await flush();
    expect(store.get().chat.turns[0]).toMatchObject({ state: "error", error: "the model is down" });
  });
});

describe("chat ids and titles", () => {
  test("the id is the local date and time and four base-36 characters; the title comes from the first question", () => {
    const h = harness();
    h.store.ask(`${"word ".repeat(14)}end`);
    const { id, title } = h.store.get().chat;
    expect(id).toMatch(/^\d{8}-\d{6}-[0-9a-z]{4}$/);
    expect(title.endsWith("…")).toBe(true);
    expect([...title].length).toBeLessThanOrEqual(61);
  });
});

describe("pauses, break-off and continue", () => {
  test("a question after more than an hour starts a new chat and offers the old one", async () => {
    const h = harness();
    h.store.ask("old question");
    answer(h);
    await flush();
    const old = h.store.get().chat;
    h.advance(PAUSE_MS + 60_000);
    h.store.ask("new question");
    expect(h.store.get().chat.id).not.toBe(old.id);
    expect(h.store.get().breakOff).toEqual({ id: old.id, title: "old question" });
    expect(h.turns()).toHaveLength(1);
    // A follow-up in the new chat forgets the record.
    answer(h);
    h.store.ask("follow-up");
    expect(h.store.get().breakOff).toBeNull();
  });

  test("aging a chat moves every turn back and stores it, so the next question starts a new chat", async () => {
    const h = harness();
    h.store.age(7_200_000);
    expect(h.calls).toEqual([]);
    h.store.ask("one");
    answer(h);
    h.store.ask("two", { here: true });
    answer(h);
    await flush();
    const at = h.turns().map((t) => t.at);
    await h.store.age(7_200_000);
    expect(h.turns().map((t) => t.at)).toEqual(at.map((t) => t - 7_200_000));
    expect((h.saved.at(-1)?.turns as { at: number }[]).map((t) => t.at)).toEqual(at.map((t) => t - 7_200_000));
    const old = h.store.get().chat.id;
    h.store.ask("three");
    expect(h.store.get().breakOff).toEqual({ id: old, title: "one" });
  });

  test("here keeps the chat after a pause; fresh starts a new one without a record", async () => {
    const h = harness();
    h.store.ask("one");
    answer(h);
    h.advance(PAUSE_MS + 1);
    h.store.ask("two", { here: true });
    expect(h.turns()).toHaveLength(2);
    h.store.ask("three", { fresh: true });
    expect(h.turns().map((t) => t.question)).toEqual(["three"]);
    expect(h.store.get().breakOff).toBeNull();
  });

  test("continue deletes the new chat only after its pending save settled, then asks in the old chat", async () => {
    const h = harness({ holdSaves: true });
    h.store.ask("old question");
    answer(h);
    await flush();
    h.heldSaves.shift()!.resolve();
    await flush();
    const oldId = h.store.get().chat.id!;
    h.advance(PAUSE_MS + 1);
    h.store.ask("after the break");
    const newId = h.store.get().chat.id!;
    answer(h);
    await flush();
    expect(h.calls.at(-1)).toBe(`chat_save ${newId}`);
    const continuing = h.store.continuePrevious();
    await flush();
    expect(h.calls).not.toContain(`chat_delete ${newId}`);
    h.heldSaves.shift()!.resolve();
    await continuing;
    const order = h.calls.slice(h.calls.indexOf(`chat_save ${newId}`));
    expect(order.indexOf(`saved ${newId}`)).toBeLessThan(order.indexOf(`chat_delete ${newId}`));
    expect(order.indexOf(`chat_delete ${newId}`)).toBeLessThan(order.indexOf(`chat_load ${oldId}`));
    expect(h.calls.at(-1)).toMatch(/^ask after the break|^chats_list/);
    expect(h.store.get().chat.id).toBe(oldId);
    expect(h.turns().map((t) => t.question)).toEqual(["old question", "after the break"]);
    expect(h.store.get().breakOff).toBeNull();
  });

  test("deleting a chat waits for its pending save; deleting the current chat clears it", async () => {
    const h = harness({ holdSaves: true });
    h.store.ask("q");
    answer(h);
    const id = h.store.get().chat.id!;
    const deleting = h.store.deleteChat(id);
    expect(h.turns()).toEqual([]);
    expect(h.signals.at(-1)).toEqual({ kind: "clear" });
    await flush();
    expect(h.calls).not.toContain(`chat_delete ${id}`);
    h.heldSaves.shift()!.resolve();
    await deleting;
    expect(h.calls.indexOf(`saved ${id}`)).toBeLessThan(h.calls.indexOf(`chat_delete ${id}`));
  });
});

describe("open, rename, new and save as memory", () => {
  test("open loads a stored chat with fresh local ids; rename of another chat saves it back", async () => {
    const h = harness();
    h.stored.set("20260101-000000-abcd", {
      id: "20260101-000000-abcd",
      title: "Kept",
      created: 1,
      updated: 2,
      turns: [{ question: "q", text: "a", steps: [], sources: [], at: 5, state: "working" }, "junk"],
    });
    await h.store.openChat("20260101-000000-abcd");
    expect(h.store.get().chat).toMatchObject({ id: "20260101-000000-abcd", title: "Kept" });
    expect(h.turns()).toHaveLength(1);
    expect(h.turns()[0]!.state).toBe("stopped");
    h.store.newChat();
    await h.store.renameChat("20260101-000000-abcd", "  Renamed ");
    expect(h.stored.get("20260101-000000-abcd")?.title).toBe("Renamed");
    await h.store.renameChat("20260101-000000-abcd", "   ");
    expect(h.stored.get("20260101-000000-abcd")?.title).toBe("Renamed");
  });

  test("save as memory: saving, then saved and the chat stored with saved; a failure can be retried", async () => {
    let fail = true;
    const h = harness({ saveAnswer: () => (fail ? Promise.reject("no") : Promise.resolve({})) });
    h.store.ask("q");
    answer(h);
    const local = h.turns()[0]!.local;
    const first = h.store.saveAsMemory(local);
    expect(h.turns()[0]!.saved).toBe("saving");
    await first;
    expect(h.turns()[0]!.saved).toBe("failed");
    fail = false;
    await h.store.saveAsMemory(local);
    expect(h.turns()[0]!.saved).toBe("saved");
    await h.store.settled();
    expect((h.saved.at(-1)!.turns as { saved?: string }[])[0]!.saved).toBe("saved");
    expect(h.calls.filter((c) => c.startsWith("save_answer"))).toHaveLength(2);
    // The other save states are never stored.
    expect((h.saved[0]!.turns as object[])[0]).not.toHaveProperty("saved");
  });
});
