// The trash tab: deleted notes with where they came from, restoring, deleting for good and
// emptying the trash (armed by a first click for 4 s).
import { useCallback, useEffect, useRef, useState } from "react";
import { RotateCcw, Trash2 } from "lucide-react";
import { commands } from "../client/commands";
import { revisionStore } from "../client/revision";
import type { TrashItem } from "../client/types";
import { timeAgo } from "../ask";
import { useShell } from "../ui/shellContext";
import { errorMessage, errorToast, toast } from "../ui/toasts";
import { trashEntriesGone } from "../ui/entryOps";
import type { TabViewProps } from "../ui/tabViews";

const ARM_MS = 4000;

const noun = (n: number) => (n === 1 ? "note" : "notes");
export const nameOf = (path: string) => (path.split("/").pop() ?? path).replace(/\.md$/i, "");
export const folderOf = (path: string) => {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "the cortex" : path.slice(0, slash);
};

type List = { state: "loading" } | { state: "ready"; items: TrashItem[] } | { state: "failed"; error: string };

export function TrashView({ active }: TabViewProps) {
  const { ops, revision } = useShell();
  const [list, setList] = useState<List>({ state: "loading" });
  const [armed, setArmed] = useState(false);
  const ticket = useRef(0);

  const read = useCallback(async () => {
    ticket.current += 1;
    const mine = ticket.current;
    try {
      const reply = await commands.trashList();
      // A reply that isn't a list (an older or odd backend) shows as an empty trash, not a crash.
      const items = Array.isArray(reply) ? reply : [];
      if (mine === ticket.current) setList({ state: "ready", items });
    } catch (error) {
      if (mine === ticket.current) setList({ state: "failed", error: errorMessage(error) });
    }
  }, []);

  useEffect(() => {
    if (active) void read();
  }, [read, revision, active]);

  useEffect(() => {
    if (!armed) return;
    const timer = setTimeout(() => setArmed(false), ARM_MS);
    return () => clearTimeout(timer);
  }, [armed]);

  const changed = () => {
    revisionStore.bump();
    ops.reload();
  };

  const restore = async (item: TrashItem) => {
    const name = nameOf(item.original);
    try {
      const restored = await commands.trashRestore(item.path);
      trashEntriesGone([item.path]);
      toast(`Restored ${nameOf(restored)} to ${folderOf(restored)}.`, { action: { label: "Open", run: () => ops.open(restored) } });
      changed();
    } catch (error) {
      errorToast(`Couldn't restore ${name}:`, error);
    }
    await read();
  };

  const remove = async (item: TrashItem) => {
    const name = nameOf(item.original);
    try {
      await commands.trashDelete(item.path);
      trashEntriesGone([item.path]);
      toast(`Deleted ${name} for good.`);
    } catch (error) {
      errorToast(`Couldn't delete ${name}:`, error);
    }
    await read();
  };

  const empty = async () => {
    if (!armed) {
      setArmed(true);
      return;
    }
    setArmed(false);
    try {
      const n = await commands.trashEmpty();
      trashEntriesGone("all");
      toast(`Deleted ${n} ${noun(n)} for good.`);
    } catch (error) {
      errorToast("Couldn't empty the trash:", error);
    }
    await read();
  };

  const items = list.state === "ready" ? list.items : [];
  const now = Date.now();
  return (
    <div className="small-view trash-view" data-testid="trash-view">
      <header className="small-view-head">
        <h2>
          {list.state === "loading"
            ? "Loading…"
            : list.state === "failed"
              ? `Couldn't read the trash: ${list.error}`
              : items.length === 0
                ? "The trash is empty."
                : `${items.length} deleted ${noun(items.length)}`}
        </h2>
        {items.length > 0 ? (
          <button type="button" className={armed ? "button danger" : "button"} onClick={() => void empty()}>
            {armed ? "Click again to delete them for good" : "Empty trash"}
          </button>
        ) : null}
      </header>
      <ul className="small-view-list">
        {items.map((item) => {
          const name = nameOf(item.original);
          return (
            <li key={item.path} className="trash-row">
              <div className="trash-text">
                <span className="trash-name">{name}</span>
                <span className="trash-meta">
                  {folderOf(item.original)} · deleted {timeAgo(item.deleted * 1000, now)}
                </span>
              </div>
              <button type="button" className="icon-button" aria-label={`Restore ${name}`} data-tip="Restore" onClick={() => void restore(item)}>
                <RotateCcw size={14} />
              </button>
              <button type="button" className="icon-button" aria-label={`Delete ${name} for good`} data-tip="Delete for good" onClick={() => void remove(item)}>
                <Trash2 size={14} />
              </button>
            </li>
          );
        })}
      </ul>
      <p className="small-view-foot">
        Deleted notes stay in the cortex's .trash folder until you delete them here, so Obsidian and your file manager see them too.
      </p>
    </div>
  );
}
