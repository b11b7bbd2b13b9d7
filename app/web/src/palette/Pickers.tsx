// The command palette (mod+P) and the quick switcher (mod+O) on the shared picker dialog.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { flushSync } from "react-dom";
import { lastNoteIndex, noteIndex, type NoteIndexEntry } from "../explorer";
import { syntheticStore } from "../graph";
import { recentNotes } from "../ui/currentNote";
import { useShell } from "../ui/shellContext";
import { Highlighted, PickerDialog, PickerHint } from "../ui/PickerDialog";
import { paletteItems, recentCommandIds, type PaletteItem } from "./paletteItems";
import { pickerStore } from "./pickers";
import { allCommands, isMac, keyLabel, runCommand, subscribeCommands } from "../ui/commandRegistry";
import { isEnded, offersCreate, prepareNotes, rankNotes, stemPath, type RankedNote } from "./switcherRank";
import { recordTiming } from "../ui/timings";

export function Pickers() {
  const open = useSyncExternalStore(pickerStore.subscribe, pickerStore.get);
  const close = () => pickerStore.set(null);
  if (open === "palette") return <CommandPalette onClose={close} />;
  if (open === "switcher") return <QuickSwitcher onClose={close} />;
  return null;
}

function CommandPalette({ onClose }: { onClose: () => void }) {
  const [query, setQuery] = useState("");
  const registry = useSyncExternalStore(subscribeCommands, allCommands);
  const items = useMemo(() => paletteItems(registry, recentCommandIds(), query), [registry, query]);
  return (
    <PickerDialog<PaletteItem>
      label="Command palette"
      placeholder="Type a command…"
      query={query}
      onQuery={setQuery}
      items={items}
      itemKey={(item) => item.command.id}
      renderItem={(item) => {
        const keys = keyLabel(item.command);
        return (
          <>
            <span className="picker-main">
              <span className="picker-category">{item.command.category}: </span>
              <Highlighted text={item.command.title} indices={item.indices} />
            </span>
            {item.recent ? <span className="picker-detail">recently used</span> : null}
            {keys !== "" ? <kbd className="picker-keys">{keys}</kbd> : null}
          </>
        );
      }}
      onPick={(item) => {
        // Closed first (the focus goes back where it was), then run in this same task: a field the
        // command opens takes the keys typed right after Enter.
        flushSync(onClose);
        runCommand(item.command.id);
      }}
      onClose={onClose}
      emptyText="No matching commands."
    />
  );
}

/** A note of the switcher: one of the cortex, or one the developer panel made up. */
type SwitcherEntry = NoteIndexEntry & { synthetic?: true };
type SwitcherItem = { kind: "note"; ranked: RankedNote<SwitcherEntry> } | { kind: "create"; title: string };

const folderOf = (path: string) => {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
};

const statusText = (status: string) => status.charAt(0).toUpperCase() + status.slice(1).replaceAll("-", " ");

function QuickSwitcher({ onClose }: { onClose: () => void }) {
  const { ops, revision, tree } = useShell();
  const [query, setQuery] = useState("");
  const [notes, setNotes] = useState<NoteIndexEntry[]>(lastNoteIndex);
  useEffect(() => {
    let live = true;
    void noteIndex(revision, tree).then((list) => live && setNotes(list));
    return () => {
      live = false;
    };
  }, [revision, tree]);
  // The developer panel's synthetic notes are ranked with the real ones: they load the switcher
  // as a large cortex would.
  const synthetic = useSyncExternalStore(syntheticStore.subscribe, syntheticStore.get);
  const all = useMemo<SwitcherEntry[]>(
    () =>
      synthetic.nodes.length === 0
        ? notes
        : [
            ...notes,
            ...synthetic.nodes.map((node) => ({
              path: node.path,
              title: node.title,
              aliases: node.aliases ?? [],
              status: node.status,
              synthetic: true as const,
            })),
          ],
    [notes, synthetic],
  );
  const recent = useMemo(() => recentNotes(), []);
  // Once the switcher has shown, the notes are made ready for ranking before the first key.
  useEffect(() => {
    const timer = setTimeout(() => prepareNotes(all), 0);
    return () => clearTimeout(timer);
  }, [all]);
  const rankTime = useRef(0);
  const items = useMemo<SwitcherItem[]>(() => {
    const start = performance.now();
    const ranked = rankNotes(all, recent, query);
    rankTime.current = performance.now() - start;
    const list: SwitcherItem[] = ranked.map((r) => ({ kind: "note", ranked: r }));
    if (offersCreate(query, ranked)) list.push({ kind: "create", title: query.trim() });
    return list;
  }, [all, recent, query]);

  // Recorded after the render: the developer panel shows it.
  useEffect(() => recordTiming("switcher", rankTime.current, all.length), [items, all.length]);

  const create = (title: string) => {
    onClose();
    void ops.createFromSwitcher(title);
  };
  const mod = isMac ? "⌘" : "Ctrl+";

  return (
    <PickerDialog<SwitcherItem>
      label="Quick switcher"
      placeholder="Find or create a note…"
      query={query}
      onQuery={setQuery}
      items={items}
      itemKey={(item) =>
        item.kind === "create" ? "\u0000create" : `${item.ranked.note.synthetic === true ? "\u0000dev:" : ""}${item.ranked.note.path}`
      }
      renderItem={(item) => {
        if (item.kind === "create") return <span className="picker-main">Create “{item.title}”</span>;
        const { note, match } = item.ranked;
        const ended = isEnded(note);
        return (
          <>
            <span className={`picker-main${ended ? " picker-ended" : ""}`}>
              <Highlighted text={note.title} indices={item.ranked.titleIndices} />
              {ended && note.status !== null ? <span className="picker-status"> · {statusText(note.status)}</span> : null}
              {match === "alias" && item.ranked.alias !== undefined ? (
                <span className="picker-alias">
                  {" "}
                  ← <Highlighted text={item.ranked.alias} indices={item.ranked.aliasIndices} />
                </span>
              ) : null}
            </span>
            <span className="picker-detail">
              {match === "path" ? <Highlighted text={stemPath(note.path)} indices={item.ranked.pathIndices} /> : folderOf(note.path)}
            </span>
          </>
        );
      }}
      onKey={(e) => {
        if (e.key === "Enter" && e.shiftKey && query.trim() !== "") {
          e.preventDefault();
          create(query.trim());
          return true;
        }
        return false;
      }}
      onPick={(item, { mod: beside }) => {
        if (item.kind === "create") {
          create(item.title);
          return;
        }
        onClose();
        // A synthetic note has no file: like a click on one in the graph, it opens nothing.
        if (item.ranked.note.synthetic === true) return;
        if (beside) ops.openBeside(item.ranked.note.path);
        else ops.open(item.ranked.note.path);
      }}
      onClose={onClose}
      emptyText="No notes yet. Type a title and press Enter to create one."
      footer={
        <>
          <PickerHint keys="↩">open</PickerHint>
          <PickerHint keys={`${mod}↩`}>open to the side</PickerHint>
          <PickerHint keys={isMac ? "⇧↩" : "Shift+↩"}>create</PickerHint>
          <PickerHint keys="Esc">close</PickerHint>
        </>
      }
    />
  );
}
