// The filter popover of the explorer: type boxes with counts, tags with counts in three states,
// and a line of query examples. Every change rewrites the query text.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { tagColour } from "../styles/tagColor";
import { checkedTypes, chips, clearTypesAndTags, cycleTag, setTypes, tagState, type EntryType, type TagState } from "./query";

export type TypeCounts = Record<EntryType, number>;

const TYPES: readonly [EntryType, string][] = [
  ["memory", "Memories"],
  ["fact", "Facts"],
  ["decision", "Decisions"],
  ["note", "Notes"],
  ["file", "Files"],
];

const STATE_TIPS: Record<TagState, string> = {
  absent: "Only notes with it",
  in: "Only notes without it",
  out: "Stop filtering by it",
};

const MAX_TAG_ROWS = 200;
const TAG_FILTER_FROM = 8;
const WIDTH = 280;

/** Tags by count, most used first, then by name. */
export function sortedTags(counts: ReadonlyMap<string, number>): [string, number][] {
  return [...counts].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
}

interface Props {
  anchor: HTMLElement | null;
  field: HTMLElement | null;
  query: string;
  onQuery: (query: string) => void;
  typeCounts: TypeCounts;
  tagCounts: ReadonlyMap<string, number>;
  onClose: () => void;
}

export function FilterPopover({ anchor, field, query, onQuery, typeCounts, tagCounts, onClose }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const [tagFilter, setTagFilter] = useState("");
  const [place, setPlace] = useState({ left: 8, top: 8, maxHeight: 300 });

  useLayoutEffect(() => {
    const box = anchor?.getBoundingClientRect();
    if (box === undefined) return;
    const top = box.bottom + 6;
    const left = Math.max(8, Math.min(box.left, window.innerWidth - WIDTH - 8));
    setPlace({ left, top, maxHeight: Math.max(120, window.innerHeight - top - 14) });
  }, [anchor]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      onClose();
    };
    const press = (e: PointerEvent) => {
      const t = e.target as Node;
      if (ref.current?.contains(t) || anchor?.contains(t) || field?.contains(t)) return;
      onClose();
    };
    window.addEventListener("keydown", key, true);
    window.addEventListener("pointerdown", press, true);
    return () => {
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("pointerdown", press, true);
    };
  }, [anchor, field, onClose]);

  const checked = checkedTypes(query);
  const hasChips = chips(query).some((c) => c.key === "type" || c.key === "tag");
  const all = useMemo(() => sortedTags(tagCounts), [tagCounts]);
  const needle = tagFilter.trim().replace(/^#/, "").toLowerCase();
  const tags = needle === "" ? all : all.filter(([t]) => t.toLowerCase().includes(needle));

  const toggleType = (type: EntryType) => {
    const next = TYPES.map(([t]) => t).filter((t) => (t === type ? !checked.has(t) : checked.has(t)));
    onQuery(setTypes(query, next));
  };

  return (
    <div
      ref={ref}
      className="filter-popover"
      role="dialog"
      aria-label="Filters"
      style={{ left: place.left, top: place.top, width: WIDTH, maxHeight: place.maxHeight }}
    >
      <div className="filter-head">
        <span>Filters</span>
        {hasChips ? (
          <button type="button" className="link-button" onClick={() => onQuery(clearTypesAndTags(query))}>
            Clear
          </button>
        ) : null}
      </div>
      <div className="filter-section">
        <div className="filter-title">Type</div>
        {TYPES.map(([type, label]) => (
          <label key={type} className="filter-check">
            <input type="checkbox" checked={checked.has(type)} onChange={() => toggleType(type)} />
            <span>{label}</span>
            <span className="filter-count">{typeCounts[type]}</span>
          </label>
        ))}
      </div>
      <div className="filter-section">
        <div className="filter-title">
          Tags{needle !== "" ? <span className="filter-count">{`${tags.length} of ${all.length}`}</span> : null}
        </div>
        {all.length > TAG_FILTER_FROM ? (
          <input className="filter-tags-field" placeholder="Filter tags" aria-label="Filter tags" value={tagFilter} onChange={(e) => setTagFilter(e.currentTarget.value)} />
        ) : null}
        {tags.length === 0 ? <p className="filter-empty">{all.length === 0 ? "No tags yet" : "No matching tags"}</p> : null}
        {tags.slice(0, MAX_TAG_ROWS).map(([tag, count]) => {
          const state = tagState(query, tag);
          return (
            <button
              key={tag}
              type="button"
              className="filter-tag"
              data-state={state}
              data-tip={STATE_TIPS[state]}
              style={{ color: tagColour(tag) }}
              onClick={() => onQuery(cycleTag(query, tag))}
            >
              <span className="filter-tag-mark">{state === "in" ? "+" : state === "out" ? "−" : ""}</span>
              <span className="filter-tag-name">#{tag}</span>
              <span className="filter-count">{count}</span>
            </button>
          );
        })}
      </div>
      <div className="filter-section">
        <div className="filter-title">Query</div>
        <p className="filter-syntax">
          <code>#project</code> <code>tag:a,b</code> <code>-#draft</code> <code>type:fact</code> <code>status:valid</code> <code>path:projects</code>{" "}
          <code>a OR b</code> <code>(a | b) c</code>
        </p>
      </div>
    </div>
  );
}
