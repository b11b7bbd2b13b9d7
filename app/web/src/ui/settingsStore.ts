// The settings dialog's page-wide state: whether it is open (and on which tab), the tab last
// shown, and the user state it shares with the onboarding.
import { createStore, readText, STORAGE_KEYS, writeText } from "../lib/storage";

export const SETTINGS_TABS = [
  { id: "general", label: "General" },
  { id: "notes", label: "Notes" },
  { id: "memory", label: "Memory Layer" },
  { id: "answers", label: "Answers" },
  { id: "graph", label: "Graph" },
  { id: "terminal", label: "Terminal" },
  { id: "keys", label: "Shortcuts" },
  { id: "about", label: "About" },
] as const;

export type SettingsTab = (typeof SETTINGS_TABS)[number]["id"];

export function parseTab(value: string | null): SettingsTab {
  return SETTINGS_TABS.find((t) => t.id === value)?.id ?? "general";
}

export function storedTab(): SettingsTab {
  return parseTab(readText(STORAGE_KEYS.settingsTab));
}

export function storeTab(tab: SettingsTab): void {
  writeText(STORAGE_KEYS.settingsTab, tab);
}

/** The tab `step` places away from `tab`, wrapping around at both ends. */
export function stepTab(tab: SettingsTab, step: number): SettingsTab {
  const at = SETTINGS_TABS.findIndex((t) => t.id === tab);
  const n = SETTINGS_TABS.length;
  return (SETTINGS_TABS[(((at + step) % n) + n) % n] ?? SETTINGS_TABS[0]).id;
}

/** The open dialog and the tab it was asked to show (none: the stored one), or null. */
export const settingsRequest = createStore<{ tab?: string } | null>(null);

export function openSettings(tab?: SettingsTab): void {
  settingsRequest.set(tab === undefined ? {} : { tab });
}

export function toggleSettings(): void {
  settingsRequest.set(settingsRequest.get() === null ? {} : null);
}

export function closeSettings(): void {
  settingsRequest.set(null);
}
