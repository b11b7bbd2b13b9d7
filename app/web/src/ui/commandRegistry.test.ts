import { describe, expect, test } from "vitest";
import { findCommand, handleGlobalKey, keyLabel, matches, registerCommands, type Command } from "./commandRegistry";

const ev = (
  key: string,
  mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {},
) => ({
  key,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("the command registry", () => {
  test.each([
    [{ key: "f", mod: true }, ev("F", { ctrlKey: true }), false, true],
    [{ key: "f", mod: true }, ev("f", { metaKey: true }), true, true],
    [{ key: "f", mod: true }, ev("f", { ctrlKey: true }), true, false],
    [{ key: "f", mod: true }, ev("f", { ctrlKey: true, shiftKey: true }), false, false],
    [{ key: "`", ctrl: true }, ev("`", { ctrlKey: true }), true, true],
  ])("%j against %j on mac=%s matches: %s", (keys, e, mac, expected) => {
    expect(matches(keys, e, mac)).toBe(expected);
  });

  test.each([
    [{ keys: { key: "f", mod: true, shift: true } }, false, "Ctrl+Shift+F"],
    [{ keys: { key: "f", mod: true, shift: true } }, true, "⇧⌘F"],
    [{ keys: { key: "escape" } }, false, "Esc"],
    [{ keys: { key: " ", ctrl: true } }, true, "⌃Space"],
    [{ keysLabel: "F2" }, false, "F2"],
  ])("label of %j (mac=%s) is %s", (command, mac, label) => {
    expect(keyLabel(command, mac)).toBe(label);
  });

  test("registering replaces in place; a condition that fails lets the key fall through", () => {
    const ran: string[] = [];
    const first: Command = {
      id: "t.a",
      title: "A",
      category: "T",
      keys: { key: "j", mod: true },
      when: () => false,
      run: () => ran.push("a"),
    };
    const second: Command = {
      id: "t.b",
      title: "B",
      category: "T",
      keys: { key: "j", mod: true },
      run: () => ran.push("b"),
    };
    const off = registerCommands([first, second]);
    const replacement = { ...second, title: "B2" };
    const offReplacement = registerCommands([replacement]);
    expect(findCommand("t.b")?.title).toBe("B2");
    off();
    // The first registration no longer holds t.b, so its removal leaves the replacement.
    expect(findCommand("t.b")).toBe(replacement);
    registerCommands([first]);
    const event = {
      ...ev("j", { ctrlKey: true }),
      defaultPrevented: false,
      isComposing: false,
      target: null,
      preventDefault: () => ran.push("prevented"),
    };
    handleGlobalKey(event as unknown as KeyboardEvent, false);
    expect(ran).toEqual(["prevented", "b"]);
    offReplacement();
  });
});
