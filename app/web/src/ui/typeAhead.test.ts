// @vitest-environment jsdom
import { afterEach, describe, expect, test } from "vitest";
import { holdKeys, holdKeysFor, stopHolding, takeHeldKeys } from "./typeAhead";

afterEach(stopHolding);

/** Presses keys on `target` as the page receives them; returns those that reached it. */
function press(target: EventTarget, keys: Array<string | { key: string; ctrlKey?: boolean }>): string[] {
  const reached: string[] = [];
  const listener = (e: Event) => reached.push((e as KeyboardEvent).key);
  target.addEventListener("keydown", listener);
  for (const k of keys) {
    const init = typeof k === "string" ? { key: k } : k;
    target.dispatchEvent(new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true }));
  }
  target.removeEventListener("keydown", listener);
  return reached;
}

describe("keys held for a note on its way", () => {
  test("text, Enter and Backspace are held from the note still shown and given to the new one", () => {
    const shown = document.createElement("div");
    shown.contentEditable = "true";
    document.body.append(shown);
    holdKeys();
    expect(press(shown, ["T", "r", "x", "Backspace", "i", "p", "Enter", "a", "ArrowLeft"])).toEqual(["ArrowLeft"]);
    holdKeysFor("Untitled.md");
    expect(takeHeldKeys("Other.md")).toBe("");
    expect(takeHeldKeys("Untitled.md")).toBe("Trip\na");
    // The hold ended with it: keys reach the page again.
    expect(press(shown, ["b"])).toEqual(["b"]);
    shown.remove();
  });

  test.each([
    ["a field the user goes on to type in", () => press(document.body.appendChild(document.createElement("input")), ["q"])],
    ["a shortcut", () => press(document.body, [{ key: "p", ctrlKey: true }])],
    ["Escape", () => press(document.body, ["Escape"])],
    ["a press", () => document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }))],
  ])("ends at %s, dropping what was held", (_name, act) => {
    holdKeys();
    press(document.body, ["a"]);
    holdKeysFor("Untitled.md");
    act();
    expect(takeHeldKeys("Untitled.md")).toBe("");
    expect(press(document.body, ["b"])).toEqual(["b"]);
  });
});
