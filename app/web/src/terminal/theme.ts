// The terminal's colours, read from the page's CSS variables, and the ANSI tables per theme.
import type { Theme } from "../styles/palette";

const ANSI_KEYS = [
  "black",
  "red",
  "green",
  "yellow",
  "blue",
  "magenta",
  "cyan",
  "white",
  "brightBlack",
  "brightRed",
  "brightGreen",
  "brightYellow",
  "brightBlue",
  "brightMagenta",
  "brightCyan",
  "brightWhite",
] as const;

type AnsiKey = (typeof ANSI_KEYS)[number];

const DARK = [
  "#1c1f26",
  "#e06c75",
  "#98c379",
  "#e5c07b",
  "#7aa2f7",
  "#c49ae0",
  "#6cc4c4",
  "#c8ccd4",
  "#5c6370",
  "#ef8b93",
  "#b5e08f",
  "#f0d499",
  "#9cbcff",
  "#d7b4f0",
  "#8fdcdc",
  "#f2f4f8",
];
const LIGHT = [
  "#2e2e2c",
  "#c4383f",
  "#3d7f22",
  "#946a00",
  "#2f62d0",
  "#8a3fb8",
  "#0f7f86",
  "#8a8a86",
  "#5c5c59",
  "#d9454c",
  "#4b952c",
  "#a87b00",
  "#3d72e0",
  "#9c4fcc",
  "#14919a",
  "#a3a3a0",
];

export function ansiColours(theme: Theme): Record<AnsiKey, string> {
  const table = theme === "light" ? LIGHT : DARK;
  return Object.fromEntries(ANSI_KEYS.map((k, i) => [k, table[i] as string])) as Record<AnsiKey, string>;
}

export interface TerminalTheme extends Record<AnsiKey, string> {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  scrollbarSliderBackground: string;
  scrollbarSliderHoverBackground: string;
  scrollbarSliderActiveBackground: string;
}

/** The emulator theme; `read` gives a CSS variable's value ("" when unset). */
export function terminalTheme(read: (name: string) => string, theme: Theme): TerminalTheme {
  const v = (fallback: string, ...names: string[]) => {
    for (const name of names) {
      const value = read(name).trim();
      if (value !== "") return value;
    }
    return fallback;
  };
  const background = v("#07090f", "--bg");
  const accent = v("#c6e45a", "--accent");
  return {
    background,
    foreground: v("#e7eaf2", "--text"),
    cursor: accent,
    cursorAccent: background,
    selectionBackground: /^#[0-9a-f]{6}$/i.test(accent) ? `${accent}40` : "rgba(128, 128, 128, 0.25)",
    scrollbarSliderBackground: v("#2b2b2b", "--scrollbar-thumb"),
    scrollbarSliderHoverBackground: v("#3a3a3a", "--scrollbar-thumb-hover", "--scrollbar-hover"),
    scrollbarSliderActiveBackground: v("#737373", "--scrollbar-thumb-active", "--scrollbar-active"),
    ...ansiColours(theme),
  };
}

export function monoFont(read: (name: string) => string): string {
  const value = read("--mono").trim();
  return value !== "" ? value : "ui-monospace, monospace";
}
