// Operations on entries, called by the explorer, the switcher and the editor: each runs the
// command, makes tabs (and bookmarks, through the path listeners) follow, reloads the tree and
// tells the user with a toast, offering Undo where the program can undo.
import { commands } from "../client/commands";
import { savesWritten } from "../client/saves";
import type { Moved } from "../client/types";
import { newTerminalTab, open, openBeside, place, prune, recentGroup, renameFolder, renameNote, type Layout, type Tab } from "./layout";
import { noteOpening } from "./editorRegistries";
import { holdKeys, holdKeysFor, stopHolding } from "./typeAhead";
import { dismissToast, errorToast, toast, TOAST_LIFETIME_MS } from "./toasts";

export type SetLayout = (update: (layout: Layout) => Layout) => void;

export interface Entry {
  path: string;
  isDir: boolean;
}

/** Told when a note or folder moved, so that bookmarks can follow it. */
type PathListener = (from: string, to: string, isFolder: boolean) => void;
const pathListeners = new Set<PathListener>();

export function onPathMoved(listener: PathListener): () => void {
  pathListeners.add(listener);
  return () => pathListeners.delete(listener);
}

/** The toasts offering to undo a note's deletion, by the note's place in the trash. */
const trashUndoToasts = new Map<string, number>();

/**
 * Closes the toasts that offer to bring back notes no longer in the trash: `paths` (their places
 * in the trash) restored or deleted for good, or every one when the trash was emptied.
 */
export function trashEntriesGone(paths: readonly string[] | "all"): void {
  for (const path of paths === "all" ? [...trashUndoToasts.keys()] : paths) {
    const id = trashUndoToasts.get(path);
    if (id === undefined) continue;
    trashUndoToasts.delete(path);
    dismissToast(id);
  }
}

/** The last path segment without ".md". */
export function entryName(path: string): string {
  const last = path.slice(path.lastIndexOf("/") + 1);
  return last.replace(/\.md$/i, "");
}

function folderOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "the cortex" : path.slice(0, slash);
}

function linksText(n: number): string {
  return `Updated links in ${n} ${n === 1 ? "note" : "notes"}.`;
}

/** The undo toast's message, or null when none is shown. */
export function undoMessage(reply: Moved, oldPath: string, kind: "move" | "rename"): string | null {
  if (reply.undo === null) return null;
  const n = reply.updated.length;
  if (kind === "rename") return n > 0 ? linksText(n) : null;
  const moved = `Moved ${entryName(oldPath)} to ${folderOf(reply.path)}.`;
  return n > 0 ? `${moved} ${linksText(n)}` : moved;
}

export function createEntryOps(setLayout: SetLayout, reload: () => Promise<void>) {
  const follow = (from: string, to: string, isFolder: boolean) => {
    setLayout((l) => (isFolder ? renameFolder(l, from, to) : renameNote(l, from, to)));
    for (const listener of [...pathListeners]) listener(from, to, isFolder);
  };

  const undoToast = (reply: Moved, oldPath: string, isFolder: boolean, kind: "move" | "rename") => {
    const message = undoMessage(reply, oldPath, kind);
    const id = reply.undo;
    if (message === null || id === null) return;
    toast(message, {
      action: {
        label: "Undo",
        run: () => {
          // An edit made since the move is written to where the note is now before it moves back.
          savesWritten()
            .then(() => commands.undoMove(id))
            .then(
              () => {
                follow(reply.path, oldPath, isFolder);
                void reload();
              },
              (error: unknown) => errorToast("Couldn't undo:", error),
            );
        },
      },
    });
  };

  const openTab = (tab: Tab) => {
    if (tab.kind === "note") noteOpening(tab.path);
    setLayout((l) => open(l, tab));
  };

  return {
    open: (path: string) => openTab({ kind: "note", path }),
    openBeside: (path: string) => {
      noteOpening(path);
      setLayout((l) => openBeside(l, { kind: "note", path }, recentGroup(l).id));
    },
    openAttachment: (path: string) => openTab({ kind: "asset", path }),
    openGraph: () => openTab({ kind: "graph" }),
    /** The local graph goes beside the current pane. */
    openLocalGraph: () => setLayout((l) => openBeside(l, { kind: "local" }, recentGroup(l).id)),
    openTab,
    /** After a view changed the cortex itself (a restore from the trash): the tree reloads. */
    reload: () => void reload(),
    /** After the editor deleted a note: its tabs close and the tree reloads. */
    noteDeleted(path: string) {
      setLayout((l) => prune(l, (p) => p !== path));
      void reload();
    },

    async newNote(folder: string) {
      // What is typed while the note is made goes into it, not into the note still shown.
      holdKeys();
      try {
        const path = await commands.createNote(folder, "Untitled");
        holdKeysFor(path);
        await reload();
        openTab({ kind: "note", path });
      } catch (error) {
        stopHolding();
        errorToast("Couldn't create a note:", error);
      }
    },

    async createFromSwitcher(title: string) {
      holdKeys();
      try {
        const path = await commands.createNote("", title);
        holdKeysFor(path);
        await reload();
        openTab({ kind: "note", path });
      } catch (error) {
        stopHolding();
        console.error(`Couldn't create “${title}”:`, error);
      }
    },

    /** A note made elsewhere (daily notes, templates, link completion): the tree reloads, then it opens. */
    async created(path: string, openIt = true) {
      await reload();
      if (openIt) openTab({ kind: "note", path });
    },

    async newFolder(path: string) {
      try {
        await commands.createFolder(path);
      } catch (error) {
        errorToast(`Couldn't create ${entryName(path)}:`, error);
      }
      await reload();
    },

    async remove(entry: Entry) {
      const name = entryName(entry.path);
      try {
        const trashed = entry.isDir ? await commands.deleteFolder(entry.path) : await commands.deleteNote(entry.path);
        const action = entry.isDir
          ? { label: "Open trash", run: () => openTab({ kind: "trash" }) }
          : {
              label: "Undo",
              run: () => {
                trashUndoToasts.delete(trashed);
                commands.trashRestore(trashed).then(
                  () => void reload(),
                  (error: unknown) => errorToast(`Couldn't restore ${name}:`, error),
                );
              },
            };
        const id = toast(`Moved ${name} to the trash.`, { action });
        if (!entry.isDir) {
          trashUndoToasts.set(trashed, id);
          // The toast closes by itself after a while; so does its entry here.
          setTimeout(() => trashUndoToasts.get(trashed) === id && trashUndoToasts.delete(trashed), TOAST_LIFETIME_MS);
        }
      } catch (error) {
        errorToast(`Couldn't delete ${name}:`, error);
      }
      await reload();
    },

    async rename(entry: Entry, newName: string) {
      try {
        const reply = entry.isDir ? await commands.renameFolder(entry.path, newName) : await commands.renameNote(entry.path, newName);
        follow(entry.path, reply.path, entry.isDir);
        undoToast(reply, entry.path, entry.isDir, "rename");
      } catch (error) {
        errorToast(`Couldn't rename ${entryName(entry.path)}:`, error);
      }
      await reload();
    },

    async move(path: string, to: string) {
      try {
        const reply = await commands.movePath(path, to);
        if (reply.path !== path) {
          const isFolder = !path.toLowerCase().endsWith(".md");
          follow(path, reply.path, isFolder);
          undoToast(reply, path, isFolder, "move");
        }
      } catch (error) {
        errorToast(`Couldn't move ${entryName(path)}:`, error);
      }
      await reload();
    },

    /** After the editor renamed a note to its title. */
    async renamedToTitle(oldPath: string, reply: Moved) {
      follow(oldPath, reply.path, false);
      await reload();
      undoToast(reply, oldPath, false, "rename");
    },

    /** Opens a terminal tab titled "Claude" running the command, in a new pane below. */
    continueInTerminal(command: string) {
      const tab: Tab = { ...newTerminalTab(command), title: "Claude" } as Tab;
      setLayout((l: Layout) => place(l, tab, recentGroup(l).id, "bottom"));
    },
  };
}

export type EntryOps = ReturnType<typeof createEntryOps>;
