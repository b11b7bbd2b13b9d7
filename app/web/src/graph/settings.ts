// The graph settings (page-wide, stored at once on every change and told to every view), the
// node types, and the style that the views hand to the renderers.
import type { GraphNode } from "../client/types";
import { createStore, isRecord, readJson, STORAGE_KEYS, writeJson } from "../lib/storage";
import { PALETTE, isPaletteId } from "../styles/palette";
import { tagColourId } from "../styles/tagColor";

export type NodeType = "memory" | "fact" | "decision" | "note" | "file";
export const NODE_TYPES: readonly NodeType[] = ["memory", "fact", "decision", "note", "file"];
export const TYPE_LABELS: Record<NodeType, string> = {
  memory: "Memories",
  fact: "Facts",
  decision: "Decisions",
  note: "Notes",
  file: "Files",
};

export function nodeType(folder: string): NodeType {
  switch (folder) {
    case "memory":
      return "memory";
    case "facts":
      return "fact";
    case "decisions":
      return "decision";
    case "assets":
      return "file";
    default:
      return "note";
  }
}

const ENDED = new Set(["retired", "superseded", "deprecated"]);
export const isEnded = (status: string | null) => status !== null && ENDED.has(status);

export interface GraphSettings {
  view: "2d" | "3d";
  colorBy: "none" | "type" | "tag";
  groupBy: "none" | "type" | "tag" | "auto";
  typeColors: Record<NodeType, string>;
  /** Tag (or parent tag) to palette id, in insertion order. */
  tagColors: Record<string, string>;
  hiddenTypes: NodeType[];
  hiddenTags: string[];
  hideOrphans: boolean;
  animate: boolean;
  idleOrbit: boolean;
  orbitSpeed: number | null;
}

export const DEFAULT_SETTINGS: GraphSettings = {
  view: "2d",
  colorBy: "type",
  groupBy: "none",
  typeColors: { memory: "blue", fact: "amber", decision: "violet", note: "gray", file: "teal" },
  tagColors: {},
  hiddenTypes: [],
  hiddenTags: [],
  hideOrphans: false,
  animate: true,
  idleOrbit: true,
  orbitSpeed: null,
};

function rgb(hex: string): [number, number, number] {
  const v = Number.parseInt(hex.slice(1), 16);
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

/** A palette id, or a "#rrggbb" value mapped to the nearest palette colour (dark-theme values). */
export function paletteIdOf(value: unknown): string | null {
  if (isPaletteId(value)) return value;
  if (typeof value !== "string" || !/^#[0-9a-fA-F]{6}$/.test(value)) return null;
  const [r, g, b] = rgb(value);
  let best: string | null = null;
  let bestDistance = Infinity;
  for (const colour of PALETTE) {
    const [cr, cg, cb] = rgb(colour.dark);
    const distance = (r - cr) ** 2 + (g - cg) ** 2 + (b - cb) ** 2;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = colour.id;
    }
  }
  return best;
}

function colourMap(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isRecord(value)) return out;
  for (const [key, colour] of Object.entries(value)) {
    const id = paletteIdOf(colour);
    if (id !== null) out[key] = id;
  }
  return out;
}

function oneOf<T extends string>(value: unknown, options: readonly T[], fallback: T): T {
  return options.includes(value as T) ? (value as T) : fallback;
}

const strings = (value: unknown) => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

/** Merges a stored value over the defaults, keeping only what is valid. */
export function parseSettings(value: unknown): GraphSettings {
  const v = isRecord(value) ? value : {};
  const d = DEFAULT_SETTINGS;
  const speed = v.orbitSpeed;
  return {
    view: oneOf(v.view, ["2d", "3d"], d.view),
    colorBy: oneOf(v.colorBy, ["none", "type", "tag"], d.colorBy),
    groupBy: oneOf(v.groupBy, ["none", "type", "tag", "auto"], d.groupBy),
    typeColors: { ...d.typeColors, ...(colourMap(v.typeColors) as Partial<Record<NodeType, string>>) },
    tagColors: colourMap(v.tagColors),
    hiddenTypes: strings(v.hiddenTypes).filter((t): t is NodeType => NODE_TYPES.includes(t as NodeType)),
    hiddenTags: strings(v.hiddenTags),
    hideOrphans: typeof v.hideOrphans === "boolean" ? v.hideOrphans : d.hideOrphans,
    animate: typeof v.animate === "boolean" ? v.animate : d.animate,
    idleOrbit: typeof v.idleOrbit === "boolean" ? v.idleOrbit : d.idleOrbit,
    orbitSpeed: typeof speed === "number" && Number.isFinite(speed) && speed > 0 ? speed : null,
  };
}

export function readSettings(): GraphSettings {
  const current = readJson(STORAGE_KEYS.graphSettings);
  return parseSettings(current !== undefined ? current : readJson(STORAGE_KEYS.graphSettingsV1));
}

export const graphSettingsStore = createStore<GraphSettings>(readSettings(), (value) => writeJson(STORAGE_KEYS.graphSettings, value));

export function changeSettings(change: Partial<GraphSettings>): void {
  graphSettingsStore.set({ ...graphSettingsStore.get(), ...change });
}

/** The palette id of a tag under these settings. */
export function tagColourOf(tag: string, settings: GraphSettings): string {
  return tagColourId(tag, Object.entries(settings.tagColors));
}

// ---- Orbit speed ----

export const ORBIT_MIN = 0.005;
export const ORBIT_MAX = 0.15;

export function autoOrbitSpeed(n: number): number {
  return Math.min(Math.max(0.06 * Math.max(n, 1) ** -0.15, 0.015), 0.045);
}

/** "a turn in …" for a speed in radians per second. */
export function orbitPeriod(speed: number): string {
  const seconds = (2 * Math.PI) / speed;
  if (seconds < 90) return `${Math.round(seconds)} s`;
  const minutes = seconds / 60;
  const shown = minutes < 10 ? Math.round(minutes * 2) / 2 : Math.round(minutes);
  return `${shown} min`;
}

export function orbitText(settings: GraphSettings, n: number): string {
  const speed = settings.orbitSpeed ?? autoOrbitSpeed(n);
  return `${settings.orbitSpeed === null ? "Auto · " : ""}a turn in ${orbitPeriod(speed)}`;
}

/** The slider position 0..100 on a logarithmic scale, and back. */
export function speedToSlider(speed: number): number {
  return (100 * Math.log(speed / ORBIT_MIN)) / Math.log(ORBIT_MAX / ORBIT_MIN);
}
export function sliderToSpeed(value: number): number {
  return ORBIT_MIN * (ORBIT_MAX / ORBIT_MIN) ** (value / 100);
}

// ---- Style handed to renderers ----

export interface NodeStyle {
  /** Palette id of the tint, or null. */
  tint: string | null;
  visible: boolean;
  /** Group key, or null for none. */
  group: string | null;
}

export interface RenderStyle {
  animate: boolean;
  idleOrbit: boolean;
  orbitSpeed: number;
  groupMode: GraphSettings["groupBy"];
  /** One entry per node id. */
  nodes: Map<string, NodeStyle>;
}

function matchesTag(tag: string, key: string): boolean {
  const t = tag.toLowerCase();
  const k = key.toLowerCase();
  return t === k || t.startsWith(`${k}/`);
}

/** The node's first tag that matches a chosen tag colour, else its first tag. */
export function leadTag(tags: readonly string[], settings: GraphSettings): string | null {
  const keys = Object.keys(settings.tagColors);
  return tags.find((tag) => keys.some((key) => matchesTag(tag, key))) ?? tags[0] ?? null;
}

export function nodeVisible(node: GraphNode, settings: GraphSettings): boolean {
  if (settings.hiddenTypes.includes(nodeType(node.folder))) return false;
  if (settings.hideOrphans && node.degree === 0) return false;
  return !node.tags.some((tag) => settings.hiddenTags.some((hidden) => matchesTag(tag, hidden)));
}

export function renderStyle(nodes: readonly GraphNode[], settings: GraphSettings, reducedMotion: boolean): RenderStyle {
  const styles = new Map<string, NodeStyle>();
  for (const node of nodes) {
    const type = nodeType(node.folder);
    const lead = leadTag(node.tags, settings);
    let tint: string | null = null;
    if (settings.colorBy === "type") tint = settings.typeColors[type];
    else if (settings.colorBy === "tag" && lead !== null) tint = tagColourOf(lead, settings);
    const group = settings.groupBy === "none" ? null : settings.groupBy === "tag" ? lead : type;
    styles.set(node.id, { tint, visible: nodeVisible(node, settings), group });
  }
  return {
    animate: settings.animate && !reducedMotion,
    idleOrbit: settings.idleOrbit && !reducedMotion,
    orbitSpeed: settings.orbitSpeed ?? autoOrbitSpeed(nodes.length),
    groupMode: settings.groupBy,
    nodes: styles,
  };
}

/** Counts per type and per tag over the whole graph (hidden notes included). */
export function graphCounts(nodes: readonly GraphNode[]): { types: Record<NodeType, number>; tags: Map<string, number> } {
  const types: Record<NodeType, number> = { memory: 0, fact: 0, decision: 0, note: 0, file: 0 };
  const tags = new Map<string, number>();
  for (const node of nodes) {
    types[nodeType(node.folder)] += 1;
    for (const tag of node.tags) tags.set(tag, (tags.get(tag) ?? 0) + 1);
  }
  return { types, tags };
}
