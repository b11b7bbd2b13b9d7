// What's new: which release notes a user has not seen, when they are shown, and the last version
// whose notes were seen.
import { bridge } from "../client/bridge";
import { createStore, readText, removeKey, STORAGE_KEYS, writeText } from "../lib/storage";
import { RELEASE_NOTES, type ReleaseNote } from "./releaseNotes";
import { compareVersions } from "./version";

const empty = (n: ReleaseNote) => n.features.length + n.fixes.length + n.perf.length === 0;

/** The non-empty notes not newer than `current` and, when `since` is given, newer than it. */
export function notesToShow(
  since: string | null,
  current: string,
  notes: readonly ReleaseNote[] = RELEASE_NOTES,
): ReleaseNote[] {
  return notes.filter(
    (n) =>
      !empty(n) &&
      compareVersions(n.version, current) <= 0 &&
      (since === null || compareVersions(n.version, since) > 0),
  );
}

/** The newest release-notes version older than `current`, or null. */
export function previousVersion(
  current: string,
  notes: readonly ReleaseNote[] = RELEASE_NOTES,
): string | null {
  let best: string | null = null;
  for (const n of notes) {
    if (compareVersions(n.version, current) < 0 && (best === null || compareVersions(n.version, best) > 0))
      best = n.version;
  }
  return best;
}

let version: Promise<string> | null = null;

/** The running program's version (desktop), else the newest release notes' version. */
export function currentVersion(): Promise<string> {
  version ??=
    bridge !== null
      ? bridge.version().catch(() => RELEASE_NOTES[0]?.version ?? "0.0.0")
      : Promise.resolve(RELEASE_NOTES[0]?.version ?? "0.0.0");
  return version;
}

export interface WhatsNew {
  /** The version the notes are shown for. */
  version: string;
  notes: ReleaseNote[];
}

export const whatsNewStore = createStore<WhatsNew | null>(null);

export const lastSeenStore = createStore<string | null>(readText(STORAGE_KEYS.whatsNewLastSeen), (value) => {
  if (value === null) removeKey(STORAGE_KEYS.whatsNewLastSeen);
  else writeText(STORAGE_KEYS.whatsNewLastSeen, value);
});

/** What the root view shows once the user state is known; a first run only records the version. */
export async function whatsNewOnStart(firstRun: boolean): Promise<void> {
  const current = await currentVersion();
  if (firstRun) {
    lastSeenStore.set(current);
    return;
  }
  const seen = lastSeenStore.get();
  if (seen !== null && compareVersions(seen, current) >= 0) return;
  const notes = notesToShow(seen ?? previousVersion(current), current);
  if (notes.length > 0) whatsNewStore.set({ version: current, notes });
  else lastSeenStore.set(current);
}

/** Shows What's new on request, even when there is nothing to show. */
export async function showWhatsNew(since?: string): Promise<void> {
  const current = await currentVersion();
  const from = since !== undefined && since.trim() !== "" ? since.trim() : previousVersion(current);
  whatsNewStore.set({ version: current, notes: notesToShow(from, current) });
}

export async function closeWhatsNew(): Promise<void> {
  whatsNewStore.set(null);
  lastSeenStore.set(await currentVersion());
}

export function resetLastSeen(): void {
  lastSeenStore.set(null);
}
