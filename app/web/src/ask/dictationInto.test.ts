// @vitest-environment jsdom
// Dictation into an editor over the fake desktop bridge: the text lands at the cursor, each
// update replaces the last, Escape stops it, and a missing speech model says what to do.
import { beforeAll, describe, expect, test, vi } from "vitest";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { installFakeBridge, type FakeBridgeControl } from "../../e2e/fixtures/fakeBridge";
import type * as Dictation from "./dictation";

let dictation: typeof Dictation;
let fake: FakeBridgeControl;

beforeAll(async () => {
  installFakeBridge({ replies: { dictation_status: { value: { available: true, reason: null, model_installed: false, model_bytes: 5 } } } });
  fake = window.__fakeBridge as FakeBridgeControl;
  dictation = await import("./dictation");
});

const viewOf = (doc: string, cursor: number) =>
  new EditorView({ state: EditorState.create({ doc, selection: { anchor: cursor } }), parent: document.body });

describe("dictating into a note", () => {
  test("without the speech model it says how to get it", async () => {
    const report = vi.fn();
    expect(await dictation.dictateInto(viewOf("x", 1), report)).toBeNull();
    expect(report).toHaveBeenCalledWith("Dictation needs its speech model: hold the mic in the Ask bar once to download it.");
  });

  test("inserts at the cursor with a space after a word, replaces on update and stops on Escape", async () => {
    fake.setReply("dictation_status", { value: { available: true, reason: null, model_installed: true, model_bytes: 5 } });
    const view = viewOf("Hello\nrest", 5);
    const report = vi.fn();
    const stop = await dictation.dictateInto(view, report);
    expect(stop).not.toBeNull();
    const start = fake.calls.find((c) => c.cmd === "dictation_start");
    const channel = (start?.args as { events: { __channel: number } }).events.__channel;
    fake.send(channel, { kind: "text", committed: "", partial: "wor" });
    fake.send(channel, { kind: "text", committed: "world", partial: "again" });
    expect(view.state.doc.toString()).toBe("Hello world again\nrest");
    expect(view.state.selection.main.head).toBe("Hello world again".length);

    view.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await vi.waitFor(() => expect(fake.calls.some((c) => c.cmd === "dictation_stop")).toBe(true));
    fake.send(channel, { kind: "text", committed: "world again", partial: "" });
    fake.send(channel, { kind: "end" });
    expect(view.state.doc.toString()).toBe("Hello world again\nrest");
    expect(report).toHaveBeenCalledWith(null);
    // Nothing after the end changes the text.
    fake.send(channel, { kind: "text", committed: "late", partial: "" });
    expect(view.state.doc.toString()).toBe("Hello world again\nrest");
  });

  test("a start failure is reported", async () => {
    fake.setReply("dictation_start", { error: "no microphone found" });
    const report = vi.fn();
    expect(await dictation.dictateInto(viewOf("", 0), report)).toBeNull();
    expect(report).toHaveBeenCalledWith("no microphone found");
  });
});
