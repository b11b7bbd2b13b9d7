// The appearance setting (theme and accent), stored under `quorvane.appearance.v1`, and how it
// is applied to the document: `data-theme`, every `--c-{id}` and `--accent`.
import { isRecord, readJson, STORAGE_KEYS, writeJson } from "../lib/storage";
import { PALETTE, isPaletteId, paletteColour, type Theme } from "./palette";

export type ThemeChoice = "system" | Theme;

export interface Appearance {
  theme: ThemeChoice;
  accent: string;
}

export const DEFAULT_APPEARANCE: Appearance = { theme: "system", accent: "lime" };

/** Reads a stored appearance; invalid values fall back to the defaults one by one. */
export function parseAppearance(value: unknown): Appearance {
  if (!isRecord(value)) return { ...DEFAULT_APPEARANCE };
  const theme = value.theme === "light" || value.theme === "dark" || value.theme === "system" ? value.theme : DEFAULT_APPEARANCE.theme;
  const accent = isPaletteId(value.accent) ? value.accent : DEFAULT_APPEARANCE.accent;
  return { theme, accent };
}

const LIGHT_QUERY = "(prefers-color-scheme: light)";

function systemTheme(): Theme {
  if (typeof matchMedia !== "function") return "dark";
  return matchMedia(LIGHT_QUERY).matches ? "light" : "dark";
}

let current: Appearance = DEFAULT_APPEARANCE;
const listeners = new Set<() => void>();

export function getAppearance(): Appearance {
  return current;
}

export function resolvedTheme(appearance: Appearance = current): Theme {
  return appearance.theme === "system" ? systemTheme() : appearance.theme;
}

export function subscribeAppearance(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function notify(): void {
  for (const listener of [...listeners]) listener();
}

/** Sets `data-theme`, every palette colour and the accent on the document element. */
export function applyAppearance(appearance: Appearance = current, root: HTMLElement = document.documentElement): void {
  const theme = resolvedTheme(appearance);
  root.dataset.theme = theme;
  for (const colour of PALETTE) root.style.setProperty(`--c-${colour.id}`, colour[theme]);
  root.style.setProperty("--accent", `var(--c-${paletteColour(appearance.accent).id})`);
}

/** Merges, stores, applies and tells the listeners. */
export function changeAppearance(change: Partial<Appearance>): void {
  current = parseAppearance({ ...current, ...change });
  writeJson(STORAGE_KEYS.appearance, current);
  applyAppearance();
  notify();
}

let started = false;

/** Reads the stored appearance, applies it and follows the system scheme. Called before render. */
export function startAppearance(): void {
  current = parseAppearance(readJson(STORAGE_KEYS.appearance));
  applyAppearance();
  if (started || typeof matchMedia !== "function") return;
  started = true;
  matchMedia(LIGHT_QUERY).addEventListener("change", () => {
    if (current.theme !== "system") return;
    applyAppearance();
    notify();
  });
}
