// The page's palette: eleven named colours, each with a dark-theme and a light-theme value. It
// gives the accent, the callout colours, the tag colours and the graph's type colours.

export interface PaletteColour {
  id: string;
  name: string;
  dark: string;
  light: string;
}

export const PALETTE: readonly PaletteColour[] = [
  { id: "lime", name: "Lime", dark: "#c6e45a", light: "#5c7a0c" },
  { id: "green", name: "Green", dark: "#8fd18a", light: "#2f8a2a" },
  { id: "teal", name: "Teal", dark: "#7fcfb4", light: "#14866a" },
  { id: "cyan", name: "Cyan", dark: "#6cc8e0", light: "#0a7d9e" },
  { id: "blue", name: "Blue", dark: "#7aa7ff", light: "#2f62d0" },
  { id: "violet", name: "Violet", dark: "#c38cf0", light: "#7f3fc4" },
  { id: "rose", name: "Rose", dark: "#ee88b8", light: "#c0397b" },
  { id: "coral", name: "Coral", dark: "#f28b74", light: "#c4472b" },
  { id: "orange", name: "Orange", dark: "#f0a05a", light: "#b85a0e" },
  { id: "amber", name: "Amber", dark: "#e0b46a", light: "#9a6a00" },
  { id: "gray", name: "Gray", dark: "#d4d4d4", light: "#6b6b6b" },
];

export type Theme = "dark" | "light";

const FIRST = PALETTE[0] as PaletteColour;

export function isPaletteId(id: unknown): id is string {
  return typeof id === "string" && PALETTE.some((c) => c.id === id);
}

/** The palette colour of an id; an id not in the palette resolves to the first entry (lime). */
export function paletteColour(id: string): PaletteColour {
  return PALETTE.find((c) => c.id === id) ?? FIRST;
}

export function colourValue(id: string, theme: Theme): string {
  return paletteColour(id)[theme];
}

/** The CSS variable that carries a colour for the current theme. */
export function colourVar(id: string): string {
  return `var(--c-${paletteColour(id).id})`;
}

/** The ten colours that hashed tags use: all but gray. */
export const TAG_COLOURS: readonly PaletteColour[] = PALETTE.slice(0, 10);
