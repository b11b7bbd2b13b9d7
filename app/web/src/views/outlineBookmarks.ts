// Heading bookmarks as the outline reads and toggles them.
import { commands } from "../client/commands";

interface HeadingBookmark {
  type: "heading";
  path: string;
  subpath: string;
}

let list: unknown[] = [];
let version = 0;
const listeners = new Set<() => void>();
const changed = () => {
  version += 1;
  for (const l of [...listeners]) l();
};

const isHeading = (b: unknown, path: string, text: string): boolean => {
  const h = b as Partial<HeadingBookmark> | null;
  return typeof h === "object" && h !== null && h.type === "heading" && h.path === path && h.subpath === `#${text}`;
};

void commands.prefsLoad<unknown[]>("bookmarks").then(
  (value) => {
    if (Array.isArray(value)) {
      list = value;
      changed();
    }
  },
  () => undefined,
);

export const outlineBookmarks = {
  has: (path: string, text: string): boolean => list.some((b) => isHeading(b, path, text)),
  toggle(path: string, text: string): void {
    list = outlineBookmarks.has(path, text)
      ? list.filter((b) => !isHeading(b, path, text))
      : [...list, { type: "heading", path, subpath: `#${text}` }];
    changed();
    commands.prefsSave("bookmarks", list).catch((error: unknown) => console.warn("Couldn't save the bookmarks:", error));
  },
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
  version: () => version,
};
