// Heading bookmarks as the outline reads and toggles them, kept in the explorer's bookmark list.
import { bookmarkStore, isBookmarked, loadBookmarks, toggleBookmark } from "../bookmarks";

const heading = (path: string, text: string) => ({ type: "heading" as const, path, subpath: `#${text}` });

export const outlineBookmarks = {
  has: (path: string, text: string): boolean => isBookmarked(heading(path, text)),
  toggle(path: string, text: string): void {
    toggleBookmark(heading(path, text));
  },
  subscribe(listener: () => void): () => void {
    void loadBookmarks();
    return bookmarkStore.subscribe(listener);
  },
  version: () => bookmarkStore.get(),
};
