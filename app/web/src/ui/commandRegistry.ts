// The page's one command registry: every keyboard action is a command with an id, a title, a
// category, optional keys and a condition. The global key handler, the palette, the shortcuts
// list and tooltips' key hints all read it.

export interface Keys {
  /** Lower case, as `KeyboardEvent.key` gives it lower-cased. */
  key: string;
  mod?: boolean;
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
}

export interface Command {
  id: string;
  title: string;
  category: string;
  keys?: Keys;
  /** Shown instead of the keys. */
  keysLabel?: string;
  /** The command's view handles its keys itself. */
  ownKeys?: boolean;
  /** The shortcut also works while a terminal has the focus. */
  inTerminal?: boolean;
  /** Not listed in the palette. */
  hidden?: boolean;
  when?: () => boolean;
  run?: () => void;
}

export const isMac =
  typeof navigator !== "undefined" &&
  /Mac|iPhone|iPad/.test(`${navigator.platform ?? ""} ${navigator.userAgent}`);

let registry: Command[] = [];
const listeners = new Set<() => void>();

function changed() {
  for (const listener of [...listeners]) listener();
}

/** Replaces commands with the same ids in place and appends new ones; returns the removal. */
export function registerCommands(commands: readonly Command[]): () => void {
  const next = [...registry];
  for (const command of commands) {
    const at = next.findIndex((c) => c.id === command.id);
    if (at >= 0) next[at] = command;
    else next.push(command);
  }
  registry = next;
  changed();
  return () => {
    // Only while they still hold these objects: a later registration wins.
    const mine = new Set(commands);
    const kept = registry.filter((c) => !mine.has(c));
    if (kept.length !== registry.length) {
      registry = kept;
      changed();
    }
  };
}

export function subscribeCommands(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export const allCommands = (): readonly Command[] => registry;
export const findCommand = (id: string): Command | undefined => registry.find((c) => c.id === id);
export const runnable = (command: Command): boolean =>
  command.run !== undefined && (command.when?.() ?? true);

const RECENT_KEY = "quorvane.commands.recent.v1";

/** Runs a command by id when it can run, recording it as recently used. */
export function runCommand(id: string): boolean {
  const command = findCommand(id);
  if (command === undefined || !runnable(command)) return false;
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(RECENT_KEY) ?? "[]");
    const recent = Array.isArray(stored)
      ? stored.filter((x): x is string => typeof x === "string" && x !== id)
      : [];
    localStorage.setItem(RECENT_KEY, JSON.stringify([id, ...recent].slice(0, 20)));
  } catch {
    // Storage is a convenience.
  }
  command.run?.();
  return true;
}

interface KeyEventLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** Whether an event presses exactly these keys on this platform. */
export function matches(keys: Keys, e: KeyEventLike, mac: boolean = isMac): boolean {
  const wantCtrl = keys.ctrl === true || (keys.mod === true && !mac);
  const wantMeta = keys.mod === true && mac;
  return (
    e.ctrlKey === wantCtrl &&
    e.metaKey === wantMeta &&
    e.altKey === (keys.alt === true) &&
    e.shiftKey === (keys.shift === true) &&
    e.key.toLowerCase() === keys.key
  );
}

const MAC_NAMES: Record<string, string> = { enter: "↩", backspace: "⌫", delete: "⌦" };
const NAMES: Record<string, string> = {
  escape: "Esc",
  " ": "Space",
  arrowup: "↑",
  arrowdown: "↓",
  arrowleft: "←",
  arrowright: "→",
};

function keyName(key: string, mac: boolean): string {
  const named = (mac ? MAC_NAMES[key] : undefined) ?? NAMES[key];
  if (named !== undefined) return named;
  if (key.length === 1) return key.toUpperCase();
  return key.charAt(0).toUpperCase() + key.slice(1);
}

/** "Ctrl+Shift+F" elsewhere, "⇧⌘F" on macOS; the label when one is given. */
export function keyLabel(command: Pick<Command, "keys" | "keysLabel">, mac: boolean = isMac): string {
  if (command.keysLabel !== undefined) return command.keysLabel;
  const k = command.keys;
  if (k === undefined) return "";
  const name = keyName(k.key, mac);
  if (mac) {
    return `${k.ctrl === true ? "⌃" : ""}${k.alt === true ? "⌥" : ""}${k.shift === true ? "⇧" : ""}${k.mod === true ? "⌘" : ""}${name}`;
  }
  return [
    k.mod === true || k.ctrl === true ? "Ctrl" : null,
    k.shift === true ? "Shift" : null,
    k.alt === true ? "Alt" : null,
    name,
  ]
    .filter((p): p is string => p !== null)
    .join("+");
}

/** The attribute a terminal's host element carries; keys pressed inside it reach few commands. */
export const TERMINAL_HOST = "data-terminal-host";

/** The page's key handler: the first runnable command whose keys match runs. */
export function handleGlobalKey(e: KeyboardEvent, mac: boolean = isMac): void {
  if (e.defaultPrevented || e.isComposing) return;
  const target = e.target as { closest?: (selector: string) => unknown } | null;
  const inTerminal = typeof target?.closest === "function" && target.closest(`[${TERMINAL_HOST}]`) != null;
  for (const command of registry) {
    const keys = command.keys;
    if (keys === undefined || command.ownKeys === true || !matches(keys, e, mac) || !runnable(command))
      continue;
    if (inTerminal && command.inTerminal !== true && !(mac && keys.mod === true)) continue;
    e.preventDefault();
    command.run?.();
    return;
  }
}

/** The key hint of a registered command for a tooltip; undefined when it has none. */
export function commandKeys(id: string, mac: boolean = isMac): string | undefined {
  const command = findCommand(id);
  const label = command !== undefined ? keyLabel(command, mac) : "";
  return label === "" ? undefined : label;
}
