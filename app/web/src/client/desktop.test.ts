// @vitest-environment jsdom
// The desktop adapters over the fake bridge: the ask stream, the terminal session, the
// `cortex-changed` subscription and the saves around a cortex switch.
import { beforeAll, describe, expect, test, vi } from "vitest";
import { installFakeBridge, type FakeBridgeControl, type RecordedCall } from "../../e2e/fixtures/fakeBridge";
import type * as Client from "./index";

let client: typeof Client;
let fake: FakeBridgeControl;

beforeAll(async () => {
  installFakeBridge();
  fake = window.__fakeBridge as FakeBridgeControl;
  client = await import("./index");
});

async function nextCall(cmd: string, from: number): Promise<RecordedCall> {
  return vi.waitFor(() => {
    const call = fake.calls.slice(from).find((c) => c.cmd === cmd);
    if (call === undefined) throw new Error(`no ${cmd} yet`);
    return call;
  });
}

function channelOf(call: RecordedCall, key: string): number {
  return ((call.args as Record<string, { __channel: number }>)[key] ?? { __channel: -1 }).__channel;
}

describe("ask stream", () => {
  async function startAsk() {
    fake.setReply("ask", { pending: true });
    const from = fake.calls.length;
    const events: unknown[] = [];
    const done = client.ask("why?", [{ question: "q", answer: "a", sources: ["n1"] }], null, (e) =>
      events.push(e),
    );
    const call = await nextCall("ask", from);
    return { events, done, call, channel: channelOf(call, "events") };
  }

  test("sends its arguments with a channel and stops after done", async () => {
    const { events, done, call, channel } = await startAsk();
    expect(call.args).toEqual({
      question: "why?",
      history: [{ question: "q", answer: "a", sources: ["n1"] }],
      resume: null,
      events: { __channel: channel },
    });
    fake.send(channel, { kind: "token", text: "Hi" });
    fake.send(channel, { kind: "done" });
    fake.send(channel, { kind: "token", text: "late" });
    fake.settle(call.index, { error: "cancelled" });
    await done;
    expect(events).toEqual([{ kind: "token", text: "Hi" }, { kind: "done" }]);
  });

  test("a rejection before the end gives one error event and nothing after it", async () => {
    const { events, done, call, channel } = await startAsk();
    fake.send(channel, { kind: "step", label: "Searching" });
    fake.settle(call.index, { error: "Ollama isn't running" });
    await done;
    fake.send(channel, { kind: "token", text: "late" });
    expect(events).toEqual([
      { kind: "step", label: "Searching" },
      { kind: "error", message: "Ollama isn't running" },
    ]);
  });

  test("an error event ends the stream as done does", async () => {
    const { events, done, call, channel } = await startAsk();
    fake.send(channel, { kind: "error", message: "no key" });
    fake.send(channel, { kind: "done" });
    fake.settle(call.index, { value: null });
    await done;
    expect(events).toEqual([{ kind: "error", message: "no key" }]);
  });
});

describe("terminal session", () => {
  test("opens with both channels, passes bytes and exit, and addresses its id", async () => {
    fake.setReply("terminal_open", {
      value: { id: 4, shell: { program: "/bin/bash", args: ["-l"], name: "bash" } },
    });
    const from = fake.calls.length;
    const data: Uint8Array[] = [];
    const exits: Array<number | null> = [];
    const session = await client.openTerminal(
      80,
      24,
      undefined,
      (b) => data.push(b),
      (c) => exits.push(c),
    );
    const open = await nextCall("terminal_open", from);
    expect(open.args).toEqual({
      cols: 80,
      rows: 24,
      run: null,
      output: { __channel: channelOf(open, "output") },
      exit: { __channel: channelOf(open, "exit") },
    });
    fake.send(channelOf(open, "output"), [104, 105]);
    fake.send(channelOf(open, "exit"), 0);
    expect(data).toEqual([new Uint8Array([104, 105])]);
    expect(exits).toEqual([0]);

    expect(session.id).toBe(4);
    await session.write("ls\r");
    await session.resize(100, 30);
    await session.close();
    expect(fake.calls.slice(-3).map((c) => [c.cmd, c.args])).toEqual([
      ["terminal_write", { id: 4, data: "ls\r" }],
      ["terminal_resize", { id: 4, cols: 100, rows: 30 }],
      ["terminal_close", { id: 4 }],
    ]);
  });

  test("sends a start command as given", async () => {
    fake.setReply("terminal_open", { value: { id: 5, shell: { program: "bash", args: [], name: "bash" } } });
    const from = fake.calls.length;
    await client.openTerminal(
      80,
      24,
      "claude",
      () => {},
      () => {},
    );
    expect((await nextCall("terminal_open", from)).args).toMatchObject({ run: "claude" });
  });
});

describe("cortex-changed", () => {
  test("hands the payload to the callback until unsubscribed", async () => {
    const seen: string[][] = [];
    const unlisten = await client.onCortexChanged((paths) => seen.push(paths));
    expect(fake.emit("cortex-changed", ["notes/a.md", "assets/b.png"])).toBe(1);
    unlisten();
    expect(fake.emit("cortex-changed", ["notes/c.md"])).toBe(0);
    expect(seen).toEqual([["notes/a.md", "assets/b.png"]]);
  });
});

describe("saves around a cortex switch", () => {
  test("a pending edit is saved before the switch; a save during it waits for its outcome", async () => {
    let pendingEdit: string | null = "draft text";
    const unregister = client.registerSaveFlusher(async () => {
      if (pendingEdit === null) return;
      const text = pendingEdit;
      pendingEdit = null;
      await client.commands.saveNote("a.md", text);
    });
    fake.setReply("switch_cortex", { pending: true });
    const from = fake.calls.length;
    const switching = client.commands.switchCortex("/other");
    const switchCall = await nextCall("switch_cortex", from);
    expect(fake.calls.slice(from).map((c) => c.cmd)).toEqual(["save_note", "switch_cortex"]);
    expect(fake.calls[from]?.args).toEqual({ path: "a.md", content: "draft text" });

    // Typed while the switch runs: held, not sent.
    const late = client.commands.saveNote("a.md", "typed while switching");
    await new Promise((r) => setTimeout(r, 10));
    expect(fake.calls.slice(from).map((c) => c.cmd)).toEqual(["save_note", "switch_cortex"]);

    fake.settle(switchCall.index, { error: "/other isn't a folder." });
    await expect(switching).rejects.toBe("/other isn't a folder.");
    await expect(late).resolves.toBeNull();
    expect(fake.calls.slice(from).map((c) => [c.cmd, c.args])).toEqual([
      ["save_note", { path: "a.md", content: "draft text" }],
      ["switch_cortex", { path: "/other" }],
      ["save_note", { path: "a.md", content: "typed while switching" }],
    ]);
    unregister();
  });

  test("saves held by a switch that succeeds are never sent", async () => {
    fake.setReply("switch_cortex", { pending: true });
    const from = fake.calls.length;
    const switching = client.commands.switchCortex("/other");
    const switchCall = await nextCall("switch_cortex", from);
    void client.commands.saveNote("a.md", "late");
    fake.settle(switchCall.index, { value: { root: "/other", today: "2026-12-17" } });
    await expect(switching).resolves.toEqual({ root: "/other", today: "2026-12-17" });
    await new Promise((r) => setTimeout(r, 10));
    expect(fake.calls.slice(from).map((c) => c.cmd)).toEqual(["switch_cortex"]);
  });
});
