// @vitest-environment jsdom
// In a browser without speech recognition, dictation points to the desktop program.
import { expect, test, vi } from "vitest";
import { EditorView } from "@codemirror/view";
import { dictateInto, dictationStatus } from "./dictation";

test("a browser without speech recognition needs the desktop app", async () => {
  expect(await dictationStatus()).toEqual({ state: "unavailable", reason: "Dictation needs the Quorvane desktop app." });
  const report = vi.fn();
  await dictateInto(new EditorView({ doc: "x", parent: document.body }), report);
  expect(report).toHaveBeenCalledWith("Dictation needs the Quorvane desktop app.");
});
