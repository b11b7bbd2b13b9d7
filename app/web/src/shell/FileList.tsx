// The cortex's files in the sidebar until the explorer view registers its own pane: folders and
// notes, opened by a click, dragged onto panes or folders, with a small context menu.
import { useEffect, useRef, useState } from "react";
import { ChevronRight, FileText, Folder } from "lucide-react";
import type { TreeEntry } from "../client/types";
import { beginDrag, registerDropHandler } from "../workspace/drag";
import { openContextMenu } from "./contextMenu";
import { entryName } from "./entryOps";
import { countTree } from "./rootData";
import { useShell } from "./shellContext";

export function FileList() {
  const { tree, dueFacts, ops } = useShell();
  useEffect(
    () =>
      registerDropHandler(
        (drag) => {
          if (drag.move === undefined) return false;
          const row = document.elementFromPoint(drag.x, drag.y)?.closest<HTMLElement>("[data-folder-path]");
          if (row === null || row === undefined) return false;
          const to = row.dataset.folderPath ?? "";
          const { path } = drag.move;
          if (to === path || path.slice(0, path.lastIndexOf("/") < 0 ? 0 : path.lastIndexOf("/")) === to) return true;
          void ops.move(path, to);
          return true;
        },
        { front: true },
      ),
    [ops],
  );
  const { notes, folders } = countTree(tree);
  const due = dueFacts.length;
  return (
    <>
      <div className="file-list" data-testid="file-list" data-folder-path="">
        <Entries entries={tree} depth={0} />
      </div>
      <p className="sidebar-summary" data-testid="cortex-summary">
        {notes} {notes === 1 ? "note" : "notes"} in {folders} {folders === 1 ? "folder" : "folders"}
        {due > 0 ? ` · ${due} ${due === 1 ? "fact needs" : "facts need"} review` : ""}
      </p>
    </>
  );
}

function Entries({ entries, depth }: { entries: TreeEntry[]; depth: number }) {
  return entries.map((entry) => <Row key={entry.path} entry={entry} depth={depth} />);
}

function Row({ entry, depth }: { entry: TreeEntry; depth: number }) {
  const { ops } = useShell();
  const [open, setOpen] = useState(depth === 0 && entry.folder === "user");
  const [renaming, setRenaming] = useState(false);
  const isNote = !entry.is_dir && entry.name.toLowerCase().endsWith(".md");
  const menu = (e: React.MouseEvent) => {
    e.preventDefault();
    const target = { path: entry.path, isDir: entry.is_dir };
    openContextMenu(e.clientX, e.clientY, [
      ...(entry.is_dir ? [] : [{ label: "Open", action: () => (isNote ? ops.open(entry.path) : ops.openAttachment(entry.path)) }]),
      ...(isNote ? [{ label: "Open beside", action: () => ops.openBeside(entry.path) }] : []),
      ...(entry.is_dir ? [{ label: "New note", action: () => void ops.newNote(entry.path) }] : []),
      "separator" as const,
      ...(entry.folder === "user" && (entry.is_dir || isNote) ? [{ label: "Rename…", action: () => setRenaming(true) }] : []),
      { label: "Delete", danger: true, action: () => void ops.remove(target) },
    ]);
  };
  return (
    <>
      <div
        className="file-row"
        style={{ paddingLeft: 10 + depth * 14 }}
        data-path={entry.path}
        data-folder-path={entry.is_dir ? entry.path : undefined}
        data-preview-path={isNote ? entry.path : undefined}
        onPointerDown={(e) => {
          const move = entry.folder === "user" || entry.folder === "assets" ? { move: { path: entry.path, folder: entry.is_dir } } : {};
          const tab = entry.is_dir ? {} : { tab: isNote ? { kind: "note" as const, path: entry.path } : { kind: "asset" as const, path: entry.path } };
          beginDrag(e, { label: entryName(entry.path), ...tab, ...move });
        }}
        onClick={() => {
          if (entry.is_dir) setOpen((o) => !o);
          else if (isNote) ops.open(entry.path);
          else ops.openAttachment(entry.path);
        }}
        onContextMenu={menu}
      >
        {entry.is_dir ? (
          <ChevronRight size={13} className="file-chevron" data-open={open ? "" : undefined} />
        ) : (
          <span className="file-chevron-space" />
        )}
        {entry.is_dir ? <Folder size={14} strokeWidth={1.6} /> : <FileText size={14} strokeWidth={1.6} />}
        {renaming ? (
          <RenameField
            name={entry.is_dir ? entry.name : entryName(entry.name)}
            onDone={(name) => {
              setRenaming(false);
              if (name !== null) void ops.rename({ path: entry.path, isDir: entry.is_dir }, name);
            }}
          />
        ) : (
          <span className="file-name">{entry.is_dir ? entry.name : entryName(entry.name)}</span>
        )}
      </div>
      {entry.is_dir && open ? <Entries entries={entry.children} depth={depth + 1} /> : null}
    </>
  );
}

/** The row's name as a field: Enter or leaving renames when the name changed, Escape keeps it. */
function RenameField({ name, onDone }: { name: string; onDone: (name: string | null) => void }) {
  const done = useRef(false);
  const finish = (value: string | null) => {
    if (done.current) return;
    done.current = true;
    const trimmed = value?.trim() ?? "";
    onDone(trimmed === "" || trimmed === name ? null : trimmed);
  };
  return (
    <input
      className="file-rename"
      aria-label="New name"
      defaultValue={name}
      autoFocus
      onFocus={(e) => e.currentTarget.select()}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish(e.currentTarget.value);
        else if (e.key === "Escape") finish(null);
      }}
      onBlur={(e) => finish(e.currentTarget.value)}
    />
  );
}
