// A note tab of the workspace: the note editor wired to the shell's entry operations.
import { lazy, Suspense, useCallback, useEffect, useState } from "react";
import type { Moved, TreeEntry } from "../client/types";
import { useShell } from "../ui/shellContext";
import type { Tab } from "../ui/layout";
import type { TabViewProps } from "../ui/tabViews";
import { useExternalChange } from "./externalChanges";
import { noteIndex } from "../explorer";
import type { LinkNote } from "./links";
import { setNoteOpener } from "./noteOpener";

function notesOf(tree: readonly TreeEntry[]): LinkNote[] {
  const notes: LinkNote[] = [];
  const stack = [...tree];
  for (let entry = stack.pop(); entry !== undefined; entry = stack.pop()) {
    if (entry.is_dir) stack.push(...entry.children);
    else if (/\.md$/i.test(entry.name))
      notes.push({ path: entry.path, title: entry.name.replace(/\.md$/i, "") });
  }
  return notes;
}

// The editor and its language support load with the first note tab, not with the page.
const NoteEditor = lazy(() => import("./NoteEditor").then((m) => ({ default: m.NoteEditor })));

export function NoteTab({ tab, current }: TabViewProps<Extract<Tab, { kind: "note" }>>) {
  const { ops, tree, revision } = useShell();
  const externalChange = useExternalChange(tab.path);
  setNoteOpener(ops.open);
  // Links the note's last read does not know yet resolve against every note by title, file
  // name, path and alias: the note index, with the tree's file names until it is there.
  const [indexed, setIndexed] = useState<{ tree: readonly TreeEntry[]; notes: LinkNote[] } | null>(null);
  useEffect(() => {
    let live = true;
    void noteIndex(revision, tree).then((list) => {
      if (live) setIndexed({ tree, notes: list.filter((n) => /\.md$/i.test(n.path)) });
    });
    return () => {
      live = false;
    };
  }, [revision, tree]);
  const allNotes = useCallback(
    () => (indexed !== null && indexed.tree === tree ? indexed.notes : notesOf(tree)),
    [indexed, tree],
  );
  return (
    <Suspense fallback={<p className="note-loading">Loading…</p>}>
      <NoteEditor
        path={tab.path}
        externalChange={externalChange}
        current={current}
        openNote={ops.open}
        openAttachment={ops.openAttachment}
        renamed={(old: string, reply: Moved) => void ops.renamedToTitle(old, reply)}
        deleted={() => ops.noteDeleted(tab.path)}
        allNotes={allNotes}
      />
    </Suspense>
  );
}
