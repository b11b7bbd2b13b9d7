// The Explorer view of the sidebar: the bookmarks, the header with its filter, the cortex tree
// (agent folders first, then pins, the rest and the attachments folder), and below it the facts
// due for a recheck. Rows open, rename, move (menu or drag and drop), delete and reveal entries.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent, type ReactNode } from "react";
import { Bot, CalendarDays, ChevronRight, Clock, FileText, Folder, FolderPlus, Image, ListFilter, MoreHorizontal, Pin, Plus } from "lucide-react";
import { commands } from "../client/commands";
import { onSideFocus } from "../ui/sidebar";
import { isAgentFolder } from "../client/folders";
import { graphAt } from "../client/revision";
import type { TreeEntry } from "../client/types";
import { findCommand, isMac, keyLabel, runCommand } from "../ui/commandRegistry";
import { hasFilters, parse, typeOfFolder } from "../search";
import { FilterPopover, type TypeCounts } from "../search";
import { openContextMenu, type MenuEntry } from "../ui/contextMenu";
import { currentNoteStore } from "../ui/currentNote";
import { onPathMoved } from "../ui/entryOps";
import { countTree } from "../ui/rootData";
import { useShell } from "../ui/shellContext";
import type { Store } from "../lib/storage";
import { beginDrag, dragStore, registerDropHandler, type ActiveDrag } from "../ui/drag";
import { Bookmarks } from "./Bookmarks";
import { isBookmarked, loadBookmarks, toggleBookmark } from "../bookmarks";
import { openMovePicker } from "./movePicker";
import { expandAll, expandedStore, explorerLayout, pinFolder, renamePinned, setExpanded, showAssets } from "./state";
import {
  absolutePath,
  allFolders,
  ancestors,
  ASSETS,
  countFiles,
  displayName,
  dropAllowed,
  filterTree,
  firstFile,
  isAgentTop,
  isNote,
  isUserEntry,
  labelOf,
  parentOf,
  topLevelOrder,
  type GraphData,
} from "./tree";
import "./explorer.css";

const ENDED = new Set(["retired", "superseded", "deprecated"]);
const HOVER_OPEN_MS = 700;
export const AGENT_TIP = "Managed by your agents · read-only. Ask an agent to change these notes.";

const isWindows = typeof navigator !== "undefined" && /Win/.test(navigator.platform ?? "");
const FILE_MANAGER = isMac ? "Finder" : isWindows ? "File Explorer" : "file manager";

function useStore<T>(store: Store<T>): T {
  return useSyncExternalStore(store.subscribe, store.get);
}

const statusTip = (status: string) => {
  const text = status.replaceAll("-", " ");
  return text.charAt(0).toUpperCase() + text.slice(1);
};

/** What a drop at a point over the tree means: the target folder and whether it refuses. */
function dropTargetAt(drag: ActiveDrag, tree: HTMLElement | null): { folder: string; refused: boolean } | null {
  if (tree === null) return null;
  const box = tree.getBoundingClientRect();
  if (drag.x < box.left || drag.x > box.right || drag.y < box.top || drag.y > box.bottom) return null;
  const row = document.elementFromPoint(drag.x, drag.y)?.closest<HTMLElement>("[data-drop-folder]");
  const folder = row !== null && row !== undefined && tree.contains(row) ? (row.dataset.dropFolder ?? "") : "";
  const agent = row?.dataset.agent !== undefined;
  const move = drag.move;
  const refused = agent || move === undefined || !dropAllowed(move.path, move.folder, folder);
  return { folder, refused };
}

interface Editing {
  kind: "rename" | "folder";
  /** The renamed entry, or the parent of the new folder ("" for the root). */
  path: string;
}

export function Explorer() {
  const { tree, dueFacts, ops, revision } = useShell();
  const layout = useStore(explorerLayout);
  const stored = useStore(expandedStore);
  const active = useStore(currentNoteStore);
  const [filterText, setFilterText] = useState("");
  const [filterOpen, setFilterOpen] = useState<Set<string>>(new Set());
  const [graphData, setGraphData] = useState<{ revision: number; data: GraphData; tags: Map<string, number> } | null>(null);
  const [root, setRoot] = useState<string | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [popover, setPopover] = useState(false);
  const treeRef = useRef<HTMLDivElement>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const filterButton = useRef<HTMLButtonElement>(null);

  useEffect(() => void loadBookmarks(), []);
  // Shown through its command, the explorer takes the keys in its filter.
  useEffect(
    () =>
      onSideFocus("explorer", () => {
        fieldRef.current?.focus();
        fieldRef.current?.select();
      }),
    [],
  );
  // Pins follow renames and moves of their folders, however they happened.
  useEffect(() => onPathMoved((from, to, isFolder) => isFolder && renamePinned(from, to)), []);

  useEffect(() => {
    let live = true;
    graphAt(revision).then(
      (graph) => {
        if (!live) return;
        const tags = new Map<string, readonly string[]>();
        const status = new Map<string, string | null>();
        const counts = new Map<string, number>();
        // A backend with no graph answers null: the filter data stay empty.
        for (const node of graph?.nodes ?? []) {
          tags.set(node.path, node.tags);
          status.set(node.path, node.status);
          if (node.folder !== ASSETS) for (const tag of node.tags) counts.set(tag, (counts.get(tag) ?? 0) + 1);
        }
        setGraphData({ revision, data: { tags, status }, tags: counts });
      },
      () => live && setGraphData({ revision, data: { tags: new Map(), status: new Map() }, tags: new Map() }),
    );
    commands.cortexInfo().then(
      (info) => live && typeof info?.root === "string" && setRoot(info.root),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [revision]);

  const query = useMemo(() => parse(filterText), [filterText]);
  const fields = hasFilters(query);
  const waiting = query !== null && fields && graphData === null;
  const filtered = useMemo(
    () => (query === null || waiting ? null : filterTree(tree, query, graphData?.data ?? null)),
    [tree, query, waiting, graphData],
  );
  useEffect(() => setFilterOpen(new Set(filtered === null ? [] : allFolders(filtered))), [filtered]);

  // The active note's folders open.
  useEffect(() => {
    if (active !== null) expandAll(ancestors(active));
  }, [active]);

  const expanded = filtered !== null ? filterOpen : stored;
  const isOpen = useCallback((path: string) => expanded.has(path), [expanded]);
  const setOpen = useCallback(
    (path: string, open: boolean) => {
      if (filtered === null) setExpanded(path, open);
      else
        setFilterOpen((s) => {
          const next = new Set(s);
          if (open) next.add(path);
          else next.delete(path);
          return next;
        });
    },
    [filtered],
  );

  const shown = topLevelOrder(filtered ?? tree, layout.pinned, layout.showAssets);

  const openEntry = (entry: TreeEntry, beside: boolean) => {
    if (!isNote(entry)) ops.openAttachment(entry.path);
    else if (beside) ops.openBeside(entry.path);
    else ops.open(entry.path);
  };

  // The explorer's drop handler comes first: a drop over the tree never reaches the panes.
  useEffect(
    () =>
      registerDropHandler(
        (drag) => {
          const target = dropTargetAt(drag, treeRef.current);
          if (target === null) return false;
          if (!target.refused && drag.move !== undefined) {
            void ops.move(drag.move.path, target.folder);
            if (target.folder !== "") setExpanded(target.folder, true);
          }
          return true;
        },
        { front: true },
      ),
    [ops],
  );

  const drag = useStore(dragStore);
  const target = drag !== null ? dropTargetAt(drag, treeRef.current) : null;
  useEffect(() => {
    document.body.classList.toggle("drop-refused", target?.refused === true);
    return () => document.body.classList.remove("drop-refused");
  }, [target?.refused]);
  const hoverFolder = target !== null && target.folder !== "" ? target.folder : null;
  useEffect(() => {
    if (hoverFolder === null) return;
    const timer = setTimeout(() => setOpen(hoverFolder, true), HOVER_OPEN_MS);
    return () => clearTimeout(timer);
  }, [hoverFolder, setOpen]);

  const rootMenu = (x: number, y: number) =>
    openContextMenu(x, y, [
      { label: "New note", action: () => void ops.newNote("") },
      { label: "New folder", action: () => setEditing({ kind: "folder", path: "" }) },
      "separator",
      { label: "Collapse all", disabled: stored.size === 0, action: () => expandedStore.set(new Set()) },
      layout.showAssets
        ? { label: "Hide assets folder", action: () => showAssets(false) }
        : { label: "Show assets folder", action: () => showAssets(true) },
      { label: `Reveal cortex in ${FILE_MANAGER}`, action: () => void commands.revealCortex().catch(() => undefined) },
      "separator",
      { label: "Trash", action: () => ops.openTab({ kind: "trash" }) },
    ]);

  const entryMenu = (entry: TreeEntry, x: number, y: number) => {
    const items: MenuEntry[] = [];
    const user = isUserEntry(entry);
    const top = !entry.path.includes("/");
    const toggle = { label: isOpen(entry.path) ? "Collapse" : "Expand", action: () => setOpen(entry.path, !isOpen(entry.path)) };
    if (entry.is_dir && user) {
      items.push({ label: "New note", action: () => void ops.newNote(entry.path) });
      items.push({ label: "New folder", action: () => (setOpen(entry.path, true), setEditing({ kind: "folder", path: entry.path })) });
      items.push("separator");
      if (top) {
        const pinned = layout.pinned.includes(entry.path);
        items.push({ label: pinned ? "Unpin from top" : "Pin to top", action: () => pinFolder(entry.path, !pinned) }, "separator");
      }
    } else if (entry.is_dir && entry.path === ASSETS) {
      items.push(toggle, { label: "Hide assets folder", action: () => showAssets(false) }, "separator");
    } else if (entry.is_dir) {
      items.push(toggle, "separator");
    } else if (!isNote(entry)) {
      items.push(
        { label: "Open", action: () => ops.openAttachment(entry.path) },
        { label: "Open in default app", action: () => void commands.openAsset(entry.path).catch(() => undefined) },
        "separator",
      );
    } else {
      const file = { type: "file" as const, path: entry.path };
      items.push(
        { label: "Open", action: () => ops.open(entry.path) },
        { label: "Open to the side", hint: isMac ? "⌘-click" : "Ctrl+click", action: () => ops.openBeside(entry.path) },
        "separator",
        { label: isBookmarked(file) ? "Remove bookmark" : "Bookmark", action: () => void toggleBookmark(file) },
        { label: "Copy link", action: () => copy(`[[${displayName(entry)}]]`) },
      );
    }
    items.push(
      {
        label: "Copy path",
        action: () => {
          const read = root !== null ? Promise.resolve(root) : commands.cortexInfo().then((i) => i.root);
          read.then((r) => copy(absolutePath(r, entry.path, isWindows)), () => undefined);
        },
      },
      { label: "Copy relative path", action: () => copy(entry.path) },
      { label: `Reveal in ${FILE_MANAGER}`, action: () => void commands.revealPath(entry.path).catch(() => undefined) },
    );
    if (user) {
      items.push(
        "separator",
        { label: "Rename…", hint: "F2", action: () => setEditing({ kind: "rename", path: entry.path }) },
        { label: "Move to…", action: () => openMovePicker(tree, entry, ops) },
        { label: "Delete", hint: isMac ? "⌘⌫" : "Del", danger: true, action: () => void ops.remove({ path: entry.path, isDir: entry.is_dir }) },
      );
    } else if (entry.folder !== ASSETS) {
      items.push("separator", { label: "Read-only · managed by agents", disabled: true, action: () => undefined });
    }
    openContextMenu(x, y, items);
  };

  const commitEdit = (value: string | null) => {
    const edit = editing;
    setEditing(null);
    if (edit === null || value === null) return;
    const name = value.trim();
    if (name === "") return;
    if (edit.kind === "folder") {
      void ops.newFolder(edit.path === "" ? name : `${edit.path}/${name}`);
      return;
    }
    const entry = findEntry(tree, edit.path);
    if (entry === null || name === displayName(entry)) return;
    void ops.rename({ path: entry.path, isDir: entry.is_dir }, name);
  };

  const rowKeys = (e: KeyboardEvent<HTMLDivElement>, entry: TreeEntry) => {
    const rows = [...(treeRef.current?.querySelectorAll<HTMLElement>(".file-row") ?? [])];
    const at = rows.indexOf(e.currentTarget);
    const focus = (i: number) => rows[Math.max(0, Math.min(rows.length - 1, i))]?.focus();
    const deleteKey = isMac ? e.key === "Backspace" && e.metaKey : e.key === "Delete";
    if (e.key === "F2" && isUserEntry(entry)) setEditing({ kind: "rename", path: entry.path });
    else if (deleteKey && isUserEntry(entry)) void ops.remove({ path: entry.path, isDir: entry.is_dir });
    else if (e.key === "ArrowRight" && entry.is_dir) setOpen(entry.path, true);
    else if (e.key === "ArrowLeft" && entry.is_dir) setOpen(entry.path, false);
    else if (e.key === "ArrowDown") focus(at + 1);
    else if (e.key === "ArrowUp") focus(at - 1);
    else if (e.key === "Home") focus(0);
    else if (e.key === "End") focus(rows.length - 1);
    else if (e.key === "Enter") openOrToggle(entry, e.ctrlKey || e.metaKey);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };

  const openOrToggle = (entry: TreeEntry, beside: boolean) => {
    if (entry.is_dir) setOpen(entry.path, !isOpen(entry.path));
    else openEntry(entry, beside);
  };

  const filterKeys = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") {
      if (filterText !== "") setFilterText("");
      else e.currentTarget.blur();
    } else if (e.key === "Enter") {
      const first = filtered !== null ? firstFile(filtered) : null;
      if (first !== null) openEntry(first, e.ctrlKey || e.metaKey);
    } else if (e.key === "ArrowDown") {
      treeRef.current?.querySelector<HTMLElement>(".file-row")?.focus();
    } else return;
    e.preventDefault();
    e.stopPropagation();
  };

  const typeCounts = useMemo(() => {
    const counts: TypeCounts = { memory: 0, fact: 0, decision: 0, note: 0, file: 0 };
    const walk = (list: readonly TreeEntry[]) => {
      for (const e of list) {
        if (e.is_dir) walk(e.children);
        else counts[typeOfFolder(e.folder)] += 1;
      }
    };
    walk(tree);
    return counts;
  }, [tree]);

  const { notes, folders } = countTree(tree);
  const due = dueFacts.length;
  const today = findCommand("daily.today");
  const hasUserEntries = tree.some((e) => isUserEntry(e));

  const renderRows = (entries: readonly TreeEntry[], depth: number): ReactNode[] =>
    entries.flatMap((entry) => {
      const open = entry.is_dir && isOpen(entry.path);
      const row = (
        <Row
          key={entry.path}
          entry={entry}
          depth={depth}
          open={open}
          active={entry.path === active}
          pinned={depth === 0 && layout.pinned.includes(entry.path)}
          status={graphData?.data.status.get(entry.path) ?? null}
          due={entry.path === "facts" ? due : 0}
          dropClass={target !== null && target.folder === entry.path && entry.is_dir ? (target.refused ? "drop-refused" : "drop-target") : undefined}
          renaming={editing?.kind === "rename" && editing.path === entry.path}
          onCommit={commitEdit}
          onClick={(e) => openOrToggle(entry, e.ctrlKey || e.metaKey)}
          onMenu={(e) => {
            e.preventDefault();
            e.stopPropagation();
            entryMenu(entry, e.clientX, e.clientY);
          }}
          onKeyDown={(e) => rowKeys(e, entry)}
          onNewNote={() => {
            setOpen(entry.path, true);
            void ops.newNote(entry.path);
          }}
          onUnpin={() => pinFolder(entry.path, false)}
          onPointerDown={(e) => {
            const tab = entry.is_dir ? {} : { tab: isNote(entry) ? { kind: "note" as const, path: entry.path } : { kind: "asset" as const, path: entry.path } };
            const move = isUserEntry(entry) ? { move: { path: entry.path, folder: entry.is_dir } } : {};
            beginDrag(e, { label: displayName(entry), ...tab, ...move });
          }}
        />
      );
      if (!open) return [row];
      const newFolder =
        editing?.kind === "folder" && editing.path === entry.path ? (
          <NameField key={`${entry.path}/+`} depth={depth + 1} placeholder="Folder name" initial="" onDone={commitEdit} />
        ) : null;
      const empty =
        entry.children.length === 0 && newFolder === null ? (
          <p key={`${entry.path}/-`} className="explorer-empty-folder" style={{ paddingLeft: indent(depth + 1) + 18 }}>
            {entry.path === ASSETS || entry.path.startsWith(`${ASSETS}/`) ? "Files you paste, drop or attach in a note" : "Empty"}
          </p>
        ) : null;
      return [row, newFolder, empty, ...renderRows(entry.children, depth + 1)];
    });

  return (
    <div className="explorer" data-testid="explorer">
      <div className="explorer-header">
        <input
          ref={fieldRef}
          className="explorer-filter"
          type="search"
          placeholder="Search files, #tags, type:…"
          aria-label="Filter files"
          value={filterText}
          onChange={(e) => setFilterText(e.currentTarget.value)}
          onKeyDown={filterKeys}
        />
        <button
          ref={filterButton}
          type="button"
          className="icon-button"
          aria-label="Filter by type and tag"
          data-tip="Filter by type and tag"
          aria-pressed={fields}
          onClick={() => setPopover((o) => !o)}
        >
          <ListFilter size={15} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Today's daily note"
          data-tip="Today's daily note"
          data-tip-keys={today !== undefined ? keyLabel(today) : undefined}
          onClick={() => runCommand("daily.today")}
        >
          <CalendarDays size={15} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="New note, new folder, …"
          data-tip="New note, new folder, …"
          onClick={(e) => {
            const box = e.currentTarget.getBoundingClientRect();
            rootMenu(box.left, box.bottom + 4);
          }}
        >
          <MoreHorizontal size={15} />
        </button>
      </div>
      {popover ? (
        <FilterPopover
          anchor={filterButton.current}
          field={fieldRef.current}
          query={filterText}
          onQuery={setFilterText}
          typeCounts={typeCounts}
          tagCounts={graphData?.tags ?? new Map()}
          onClose={() => setPopover(false)}
        />
      ) : null}
      {query === null ? <Bookmarks /> : null}
      <div
        ref={treeRef}
        className={`file-list explorer-tree${target !== null && target.folder === "" ? (target.refused ? " drop-refused" : " drop-target") : ""}`}
        data-testid="file-list"
        data-drop-folder=""
        role="tree"
        aria-label="Files"
        onContextMenu={(e) => {
          e.preventDefault();
          rootMenu(e.clientX, e.clientY);
        }}
      >
        {editing?.kind === "folder" && editing.path === "" ? <NameField depth={0} placeholder="Folder name" initial="" onDone={commitEdit} /> : null}
        {waiting ? (
          <p className="explorer-message">Searching…</p>
        ) : filtered !== null && filtered.length === 0 ? (
          <p className="explorer-message">No files match “{filterText.trim()}”.</p>
        ) : (
          renderRows(shown, 0)
        )}
        {query === null && !hasUserEntries ? <p className="explorer-message">Create notes and folders of your own here.</p> : null}
      </div>
      <div className="explorer-foot">
        <button type="button" className="explorer-due" onClick={() => ops.openTab({ kind: "due" })}>
          <Clock size={14} />
          <span>Due for a recheck</span>
          {due > 0 ? <span className="explorer-badge">{due}</span> : null}
        </button>
        <p className="sidebar-summary" data-testid="cortex-summary">
          {notes} {notes === 1 ? "note" : "notes"} in {folders} {folders === 1 ? "folder" : "folders"}
          {due > 0 ? ` · ${due} ${due === 1 ? "fact needs" : "facts need"} review` : ""}
        </p>
      </div>
    </div>
  );
}

function findEntry(entries: readonly TreeEntry[], path: string): TreeEntry | null {
  for (const e of entries) {
    if (e.path === path) return e;
    if (e.is_dir && path.startsWith(`${e.path}/`)) return findEntry(e.children, path);
  }
  return null;
}

function copy(text: string): void {
  navigator.clipboard?.writeText(text).catch(() => undefined);
}

const indent = (depth: number) => 6 + 14 * depth;

interface RowProps {
  entry: TreeEntry;
  depth: number;
  open: boolean;
  active: boolean;
  pinned: boolean;
  status: string | null;
  due: number;
  dropClass: string | undefined;
  renaming: boolean;
  onCommit: (value: string | null) => void;
  onClick: (e: React.MouseEvent) => void;
  onMenu: (e: React.MouseEvent) => void;
  onKeyDown: (e: KeyboardEvent<HTMLDivElement>) => void;
  onNewNote: () => void;
  onUnpin: () => void;
  onPointerDown: (e: React.PointerEvent) => void;
}

function Row(props: RowProps) {
  const { entry, depth, open, active, pinned, status, due, dropClass, renaming } = props;
  const note = isNote(entry);
  const ended = status !== null && ENDED.has(status.toLowerCase());
  const top = depth === 0;
  const agentTop = top && isAgentTop(entry);
  const folderPath = entry.is_dir ? entry.path : parentOf(entry.path);
  const agentDrop = isAgentFolder(entry.folder);
  if (renaming) {
    return (
      <NameField depth={depth} placeholder={entry.is_dir ? "Folder name" : "Note name"} initial={displayName(entry)} onDone={props.onCommit} />
    );
  }
  return (
    <div
      className={`file-row${active ? " active" : ""}${ended ? " ended" : ""}${dropClass !== undefined ? ` ${dropClass}` : ""}`}
      style={{ paddingLeft: indent(depth) }}
      role="treeitem"
      aria-expanded={entry.is_dir ? open : undefined}
      aria-selected={active}
      tabIndex={-1}
      data-path={entry.path}
      data-folder={entry.folder}
      data-drop-folder={folderPath}
      data-agent={agentDrop ? "" : undefined}
      data-tip={ended && status !== null ? statusTip(status) : undefined}
      onPointerDown={props.onPointerDown}
      onClick={props.onClick}
      onContextMenu={props.onMenu}
      onKeyDown={props.onKeyDown}
    >
      {entry.is_dir ? <ChevronRight size={13} className="file-chevron" data-open={open ? "" : undefined} /> : <span className="file-chevron-space" />}
      {entry.is_dir ? <Folder size={14} strokeWidth={1.6} /> : note ? <FileText size={14} strokeWidth={1.6} /> : <Image size={14} strokeWidth={1.6} />}
      <span className="file-name">{labelOf(entry)}</span>
      {agentTop ? (
        <span className="explorer-mark" data-tip={AGENT_TIP} aria-label={AGENT_TIP}>
          <Bot size={12} />
        </span>
      ) : null}
      {due > 0 ? (
        <span className="explorer-badge" data-tip="Facts due for a recheck">
          {due}
        </span>
      ) : null}
      {top && entry.path === ASSETS ? <span className="explorer-count">{countFiles(entry)}</span> : null}
      {pinned ? (
        <button
          type="button"
          className="explorer-pin"
          aria-label="Pinned to the top · click to unpin"
          data-tip="Pinned to the top · click to unpin"
          onPointerDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            props.onUnpin();
          }}
        >
          <Pin size={12} />
        </button>
      ) : null}
      {entry.is_dir && isUserEntry(entry) ? (
        <button
          type="button"
          className="explorer-row-action"
          aria-label="New note here"
          data-tip="New note here"
          onPointerDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            props.onNewNote();
          }}
        >
          <Plus size={13} />
        </button>
      ) : null}
    </div>
  );
}

/** An in-place name field: Enter or leaving commits, Escape cancels. */
function NameField({ depth, placeholder, initial, onDone }: { depth: number; placeholder: string; initial: string; onDone: (value: string | null) => void }) {
  const done = useRef(false);
  const finish = (value: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(value);
  };
  return (
    <div className="file-row editing" style={{ paddingLeft: indent(depth) }}>
      <span className="file-chevron-space" />
      {placeholder === "Folder name" ? <FolderPlus size={14} strokeWidth={1.6} /> : <FileText size={14} strokeWidth={1.6} />}
      <input
        className="file-rename"
        aria-label="New name"
        placeholder={placeholder}
        defaultValue={initial}
        autoFocus
        onFocus={(e) => e.currentTarget.select()}
        onPointerDown={(e) => e.stopPropagation()}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") finish(e.currentTarget.value);
          else if (e.key === "Escape") finish(null);
        }}
        onBlur={(e) => finish(e.currentTarget.value)}
      />
    </div>
  );
}
