// The command palette's list: the commands that are listed and can run, recent ones first
// without a query, else ranked by the fuzzy score of "category: title".
import { STORAGE_KEYS, readJson } from "../lib/storage";
import { fuzzyScore, fuzzyWords } from "./fuzzy";
import type { Command } from "../ui/commandRegistry";
import { runnable } from "../ui/commandRegistry";

export interface PaletteItem {
  command: Command;
  recent: boolean;
  /** Highlighted characters of the title. */
  indices: number[];
  score: number;
}

const RECENT_BONUS = 2;

export function recentCommandIds(): string[] {
  const stored = readJson(STORAGE_KEYS.recentCommands);
  return Array.isArray(stored) ? stored.filter((x): x is string => typeof x === "string") : [];
}

export function paletteItems(all: readonly Command[], recent: readonly string[], query: string): PaletteItem[] {
  const listed = all.filter((c) => c.hidden !== true && runnable(c));
  const recentAt = new Map<string, number>();
  recent.forEach((id, i) => recentAt.has(id) || recentAt.set(id, i));
  const words = fuzzyWords(query);
  if (words.length === 0) {
    const first = listed.filter((c) => recentAt.has(c.id)).sort((a, b) => (recentAt.get(a.id) ?? 0) - (recentAt.get(b.id) ?? 0));
    const rest = listed.filter((c) => !recentAt.has(c.id));
    return [...first.map((command) => ({ command, recent: true, indices: [], score: 0 })), ...rest.map((command) => ({ command, recent: false, indices: [], score: 0 }))];
  }
  const items: PaletteItem[] = [];
  for (const command of listed) {
    const prefix = `${command.category}: `;
    const m = fuzzyScore(words, prefix + command.title);
    if (m === null) continue;
    const at = recentAt.get(command.id);
    const score = m.score + (at !== undefined ? RECENT_BONUS * (1 - at / recent.length) : 0);
    const indices = m.indices.filter((i) => i >= prefix.length).map((i) => i - prefix.length);
    items.push({ command, recent: at !== undefined, indices, score });
  }
  // A stable sort keeps the registry order among equal scores.
  return items.sort((a, b) => b.score - a.score);
}
