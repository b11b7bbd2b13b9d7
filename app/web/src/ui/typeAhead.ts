// Keys typed while a new note is on its way to the screen (created on disk, then loaded): held
// here instead of reaching the note that still has the focus, then given to the new note's
// editor once it took the focus. A press, a field the user goes on to type in, Escape or a
// shortcut ends the hold; so does a note that never arrives.

const HOLD_MS = 5000;

let held: { path: string | null; text: string; timer: ReturnType<typeof setTimeout> } | null = null;

const isField = (target: EventTarget | null) =>
  target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement;

function onKey(e: KeyboardEvent) {
  if (held === null || e.isComposing) return;
  if (e.ctrlKey || e.metaKey || e.altKey || e.key === "Escape" || isField(e.target)) {
    stopHolding();
    return;
  }
  if (e.key.length === 1) held.text += e.key;
  else if (e.key === "Enter") held.text += "\n";
  else if (e.key === "Backspace") held.text = held.text.slice(0, -1);
  else if (e.key !== "Tab" && e.key !== "Delete") return;
  // Nothing of it reaches the note that still has the focus.
  e.preventDefault();
  e.stopImmediatePropagation();
}

/** Starts holding the keys typed from now on, for the note about to open. */
export function holdKeys(): void {
  if (held !== null) stopHolding();
  held = { path: null, text: "", timer: setTimeout(stopHolding, HOLD_MS) };
  window.addEventListener("keydown", onKey, true);
  window.addEventListener("pointerdown", stopHolding, true);
}

/** Names the note the held keys are for, once it is known. */
export function holdKeysFor(path: string): void {
  if (held !== null) held.path = path;
}

/** Ends the hold; the keys held so far are dropped. */
export function stopHolding(): void {
  if (held === null) return;
  clearTimeout(held.timer);
  held = null;
  window.removeEventListener("keydown", onKey, true);
  window.removeEventListener("pointerdown", stopHolding, true);
}

/** The keys held for this note, ending the hold; "" when none were held for it. */
export function takeHeldKeys(path: string): string {
  if (held === null || held.path !== path) return "";
  const text = held.text;
  stopHolding();
  return text;
}
