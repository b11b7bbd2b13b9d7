// The bookmarks section above the explorer tree: notes, headings and searches, folded or open,
// reordered by dragging a row.
import { useRef, useState, useSyncExternalStore } from "react";
import { ChevronRight, FileText, Heading, Search, X } from "lucide-react";
import { postJump } from "../ui/editorRegistries";
import { searchFor } from "../ui/searchRequest";
import { useShell } from "../ui/shellContext";
import { bookmarkLabel, bookmarkStore, moveBookmark, removeBookmark, type Bookmark } from "../bookmarks";
import { bookmarksOpen } from "./state";

const DRAG_START_PX = 4;

/** The index a row dropped at `y` goes to, from the rows' vertical midpoints. */
export function dropIndex(mids: readonly number[], y: number): number {
  const at = mids.findIndex((mid) => y < mid);
  return at < 0 ? mids.length : at;
}

export function Bookmarks() {
  const items = useSyncExternalStore(bookmarkStore.subscribe, bookmarkStore.get);
  const open = useSyncExternalStore(bookmarksOpen.subscribe, bookmarksOpen.get);
  const { ops } = useShell();
  const list = useRef<HTMLDivElement>(null);
  const [lift, setLift] = useState<{ from: number; to: number } | null>(null);
  const press = useRef<{ from: number; y: number; moved: boolean } | null>(null);
  if (items.length === 0) return null;

  const follow = (b: Bookmark, beside: boolean) => {
    if (b.type === "search") {
      searchFor(b.query);
      return;
    }
    if (b.type === "heading") postJump(b.path, { heading: b.subpath.replace(/^#/, ""), terms: [] });
    if (beside) ops.openBeside(b.path);
    else ops.open(b.path);
  };

  const mids = () =>
    [...(list.current?.querySelectorAll<HTMLElement>(".bookmark-row") ?? [])].map((row) => {
      const box = row.getBoundingClientRect();
      return box.top + box.height / 2;
    });

  return (
    <section className="bookmarks" aria-label="Bookmarks">
      <button type="button" className="bookmarks-header" aria-expanded={open} onClick={() => bookmarksOpen.set(!open)}>
        <ChevronRight size={13} className="file-chevron" data-open={open ? "" : undefined} />
        Bookmarks
      </button>
      {open ? (
        <div ref={list} className="bookmarks-list">
          {items.map((b, i) => {
            const heading = b.type === "heading" ? b.subpath.replace(/^#/, "") : undefined;
            const marked = lift !== null && lift.from !== lift.to;
            return (
              <div
                key={`${i}:${b.type === "search" ? b.query : b.path}`}
                className={`bookmark-row file-row${lift?.from === i ? " lifted" : ""}${marked && lift?.to === i ? " drop-before" : ""}${marked && lift?.to === items.length && i === items.length - 1 ? " drop-after" : ""}`}
                data-tip={b.type === "search" ? `Search “${b.query}”` : b.path}
                data-preview-path={b.type === "search" ? undefined : b.path}
                data-preview-heading={heading}
                onPointerDown={(e) => {
                  if (e.button !== 0) return;
                  press.current = { from: i, y: e.clientY, moved: false };
                  e.currentTarget.setPointerCapture?.(e.pointerId);
                }}
                onPointerMove={(e) => {
                  const p = press.current;
                  if (p === null) return;
                  if (!p.moved && Math.abs(e.clientY - p.y) < DRAG_START_PX) return;
                  p.moved = true;
                  setLift({ from: p.from, to: dropIndex(mids(), e.clientY) });
                }}
                onPointerUp={(e) => {
                  const p = press.current;
                  press.current = null;
                  setLift(null);
                  if (p === null || !p.moved) return;
                  const to = dropIndex(mids(), e.clientY);
                  moveBookmark(p.from, to > p.from ? to - 1 : to);
                }}
                onPointerCancel={() => {
                  press.current = null;
                  setLift(null);
                }}
                onClick={(e) => {
                  if (lift !== null) return;
                  follow(b, e.ctrlKey || e.metaKey);
                }}
              >
                {b.type === "search" ? <Search size={13} /> : b.type === "heading" ? <Heading size={13} /> : <FileText size={13} />}
                <span className="file-name">{bookmarkLabel(b)}</span>
                <button
                  type="button"
                  className="explorer-row-action"
                  aria-label="Remove bookmark"
                  data-tip="Remove bookmark"
                  onPointerDown={(e) => e.stopPropagation()}
                  onClick={(e) => {
                    e.stopPropagation();
                    removeBookmark(i);
                  }}
                >
                  <X size={12} />
                </button>
              </div>
            );
          })}
        </div>
      ) : null}
    </section>
  );
}
