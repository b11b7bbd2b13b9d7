import { describe, expect, test, vi } from "vitest";
import type { TerminalSession } from "../client/terminal";
import { endedLine, filterKey, Sessions, type KeyLike, type OpenSession } from "./session";

function harness() {
  const written: string[] = [];
  const screen = {
    cols: 80,
    rows: 24,
    write: (d: string | Uint8Array) => written.push(typeof d === "string" ? d : new TextDecoder().decode(d)),
  };
  const opened: {
    run: string | null;
    exit: (code: number | null) => void;
    session: TerminalSession & { writes: string[] };
  }[] = [];
  const open: OpenSession = (_cols, _rows, run, onData, onExit) => {
    const writes: string[] = [];
    const session = {
      id: opened.length + 1,
      shell: { program: "/bin/bash", args: [], name: "bash" },
      writes,
      write: vi.fn((d: string) => (writes.push(d), Promise.resolve(null))),
      resize: vi.fn(() => Promise.resolve(null)),
      close: vi.fn(() => Promise.resolve(null)),
    };
    opened.push({ run, exit: onExit, session });
    onData(new TextEncoder().encode("$ "));
    return Promise.resolve(session);
  };
  return { written, opened, sessions: new Sessions(screen, open, () => undefined) };
}

describe("terminal sessions", () => {
  test.each([
    [0, "\r\n\x1b[2m[shell ended. Press Enter to start a new one]\x1b[0m\r\n"],
    [null, "\r\n\x1b[2m[shell ended. Press Enter to start a new one]\x1b[0m\r\n"],
    [2, "\r\n\x1b[2m[shell ended (exit code 2). Press Enter to start a new one]\x1b[0m\r\n"],
  ])("exit %s prints the ended line", (code, line) => expect(endedLine(code)).toBe(line));

  test("after the end only Enter starts a shell, without the tab's start command", async () => {
    const { written, opened, sessions } = harness();
    await sessions.start("claude");
    expect(opened[0]?.run).toBe("claude");
    sessions.input("ls\r");
    expect(opened[0]?.session.writes).toEqual(["ls\r"]);
    opened[0]?.exit(2);
    expect(written.at(-1)).toBe(endedLine(2));
    sessions.input("x");
    sessions.input("\x1b[A");
    expect(opened).toHaveLength(1);
    sessions.input("\r");
    await vi.waitFor(() => expect(opened).toHaveLength(2));
    expect(opened[1]?.run).toBeNull();
    sessions.input("pwd\r");
    expect(opened[1]?.session.writes).toEqual(["pwd\r"]);
  });

  test("a session that opens after the view went away is closed at once", async () => {
    const { opened, sessions } = harness();
    const starting = sessions.start(null);
    sessions.dispose();
    await starting;
    expect(opened[0]?.session.close).toHaveBeenCalledTimes(1);
  });

  test("a failure to open is written in red", async () => {
    const written: string[] = [];
    const sessions = new Sessions(
      { cols: 80, rows: 24, write: (d) => written.push(String(d)) },
      () => Promise.reject("Terminals need the Quorvane desktop app."),
      () => undefined,
    );
    await sessions.start(null);
    expect(written).toEqual(["\x1b[31mTerminals need the Quorvane desktop app.\x1b[0m\r\n"]);
  });
});

describe("terminal key filter", () => {
  const key = (k: string, change: Partial<KeyLike> = {}): KeyLike => ({
    type: "keydown",
    key: k,
    ctrlKey: true,
    altKey: false,
    metaKey: false,
    shiftKey: false,
    preventDefault: () => undefined,
    ...change,
  });
  const term = (selected: string) => ({
    hasSelection: () => selected !== "",
    getSelection: () => selected,
    clearSelection: vi.fn(),
  });

  test.each([
    ["Ctrl+C without a selection goes to the shell", key("c"), "", true, null],
    ["Ctrl+C with a selection copies", key("c"), "ls -la", false, "ls -la"],
    ["Ctrl+Shift+C copies", key("C", { shiftKey: true }), "", false, ""],
    ["Ctrl+` goes to the page", key("`", { code: "Backquote" }), "", false, null],
    ["Ctrl+V goes to the browser", key("v"), "", false, null],
    ["Ctrl+Alt+C goes to the shell", key("c", { altKey: true }), "x", true, null],
    ["key-up is not looked at", key("c", { type: "keyup" }), "x", true, null],
    ["Ctrl+D goes to the shell", key("d"), "", true, null],
  ])("%s", (_name, event, selected, toShell, copied) => {
    const copy = vi.fn(() => Promise.resolve());
    const t = term(selected);
    expect(filterKey(event, t, copy)).toBe(toShell);
    if (copied === null) expect(copy).not.toHaveBeenCalled();
    else {
      expect(copy).toHaveBeenCalledWith(copied);
      expect(t.clearSelection).toHaveBeenCalled();
    }
  });
});
