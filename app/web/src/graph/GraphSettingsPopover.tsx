// The graph settings button and its popover: view, orbit, colouring, grouping, types and tags.
import { Eye, EyeOff, RotateCcw, SlidersHorizontal } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import type { Graph } from "../client/types";
import { PALETTE, colourVar } from "../styles/palette";
import {
  DEFAULT_SETTINGS,
  NODE_TYPES,
  TYPE_LABELS,
  changeSettings,
  graphCounts,
  graphSettingsStore,
  orbitText,
  sliderToSpeed,
  speedToSlider,
  tagColourOf,
  type NodeType,
} from "./settings";

const WIDTH = 280;
const MAX_TAG_ROWS = 200;

/** Where the popover goes: below the button when 320px remain, else beside it. */
type Place = { left: number; top?: number; bottom?: number; maxHeight: number };

/** Where the popover goes; it scrolls within the height left between its anchor and 8px from the window's far edge. */
export function popoverPlace(button: DOMRect, view: { width: number; height: number }): Place {
  const clampLeft = (left: number) => Math.min(Math.max(8, left), view.width - WIDTH - 8);
  if (view.height - button.bottom >= 320) {
    const top = button.bottom + 6;
    return { left: clampLeft(button.right - WIDTH), top, maxHeight: view.height - top - 8 };
  }
  const right = button.right + 6;
  const left = right + WIDTH + 8 <= view.width ? right : button.left - 6 - WIDTH;
  const bottom = Math.max(8, view.height - button.bottom);
  return { left: clampLeft(left), bottom, maxHeight: view.height - bottom - 8 };
}

function Picker({ label, value, onPick }: { label: string; value: string; onPick(id: string): void }) {
  const [open, setOpen] = useState(false);
  return (
    <span className="graph-swatch-wrap">
      <button type="button" className="graph-swatch" style={{ background: colourVar(value) }} aria-label="Change color" data-tip="Change color" onClick={() => setOpen((o) => !o)} />
      {open ? (
        <span className="graph-picker" role="group" aria-label={label}>
          {PALETTE.map((c) => (
            <button
              key={c.id}
              type="button"
              className="graph-swatch"
              aria-label={c.name}
              aria-pressed={c.id === value}
              style={{ background: colourVar(c.id) }}
              onClick={() => {
                onPick(c.id);
                setOpen(false);
              }}
            />
          ))}
        </span>
      ) : null}
    </span>
  );
}

function Choice<T extends string>({ label, options, value, onChange }: { label: string; options: Array<[T, string, string?]>; value: T; onChange(v: T): void }) {
  return (
    <div className="graph-setting">
      <span className="graph-setting-label">{label}</span>
      <div className="graph-segments" role="radiogroup" aria-label={label}>
        {options.map(([v, text, tip]) => (
          <button key={v} type="button" role="radio" aria-checked={v === value} data-tip={tip} className={v === value ? "on" : ""} onClick={() => onChange(v)}>
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

function Toggle({ label, checked, onChange }: { label: string; checked: boolean; onChange(v: boolean): void }) {
  return (
    <label className="graph-toggle">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.currentTarget.checked)} />
      {label}
    </label>
  );
}

export function GraphSettingsPanel({ graph }: { graph: Graph }) {
  const s = useSyncExternalStore(graphSettingsStore.subscribe, graphSettingsStore.get);
  const [filter, setFilter] = useState("");
  const counts = graphCounts(graph.nodes);
  const allTags = [...counts.tags].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]));
  const needle = filter.trim().toLowerCase();
  const matching = needle === "" ? allTags : allTags.filter(([tag]) => tag.toLowerCase().includes(needle));
  const shown = matching.slice(0, MAX_TAG_ROWS);
  for (const hidden of s.hiddenTags) {
    if (!shown.some(([tag]) => tag === hidden)) shown.push([hidden, counts.tags.get(hidden) ?? 0]);
  }
  const more = matching.length - Math.min(matching.length, MAX_TAG_ROWS);
  const toggleType = (type: NodeType) =>
    changeSettings({ hiddenTypes: s.hiddenTypes.includes(type) ? s.hiddenTypes.filter((t) => t !== type) : [...s.hiddenTypes, type] });
  const toggleTag = (tag: string) => changeSettings({ hiddenTags: s.hiddenTags.includes(tag) ? s.hiddenTags.filter((t) => t !== tag) : [...s.hiddenTags, tag] });
  return (
    <>
      <div className="graph-pop-head">
        <span>Graph</span>
        <button type="button" className="graph-link-button" onClick={() => graphSettingsStore.set({ ...DEFAULT_SETTINGS })}>
          Reset
        </button>
      </div>
      <Choice label="View" options={[["2d", "2D"], ["3d", "3D"]]} value={s.view} onChange={(view) => changeSettings({ view })} />
      {s.view === "3d" ? (
        <div className="graph-setting graph-orbit">
          <p className="graph-hint">Drag to orbit, scroll to zoom. Double-click empty space to frame the whole graph.</p>
          <Toggle label="Orbit slowly when idle" checked={s.idleOrbit} onChange={(idleOrbit) => changeSettings({ idleOrbit })} />
          {s.idleOrbit ? (
            <div className="graph-orbit-speed">
              <span className="graph-setting-label">Orbit speed</span>
              <span className="graph-orbit-text">{orbitText(s, graph.nodes.length)}</span>
              {s.orbitSpeed !== null ? (
                <button type="button" className="graph-link-button" data-tip="Pick the speed from the graph's size" onClick={() => changeSettings({ orbitSpeed: null })}>
                  Auto
                </button>
              ) : null}
              <input
                type="range"
                min={0}
                max={100}
                step={1}
                aria-label="Orbit speed"
                value={Math.round(speedToSlider(s.orbitSpeed ?? Math.min(0.045, Math.max(0.015, 0.06 * Math.max(graph.nodes.length, 1) ** -0.15))))}
                onChange={(e) => changeSettings({ orbitSpeed: sliderToSpeed(Number(e.currentTarget.value)) })}
              />
            </div>
          ) : null}
        </div>
      ) : null}
      <Choice label="Color by" options={[["none", "None"], ["type", "Type"], ["tag", "Tag"]]} value={s.colorBy} onChange={(colorBy) => changeSettings({ colorBy })} />
      <Choice
        label="Group by"
        options={[["none", "None"], ["type", "Type"], ["tag", "Tag"], ["auto", "Auto", "Groups from links and shared tags"]]}
        value={s.groupBy}
        onChange={(groupBy) => changeSettings({ groupBy })}
      />
      <div className="graph-setting">
        <span className="graph-setting-label">Types</span>
        <ul className="graph-rows">
          {NODE_TYPES.map((type) => {
            const hidden = s.hiddenTypes.includes(type);
            return (
              <li key={type} className={hidden ? "hidden" : ""} data-type={type}>
                <button type="button" className="graph-eye" aria-label={hidden ? "Show" : "Hide"} data-tip={hidden ? "Show" : "Hide"} onClick={() => toggleType(type)}>
                  {hidden ? <EyeOff size={14} /> : <Eye size={14} />}
                </button>
                {s.colorBy === "type" ? (
                  <Picker label={`${TYPE_LABELS[type]} color`} value={s.typeColors[type]} onPick={(id) => changeSettings({ typeColors: { ...s.typeColors, [type]: id } })} />
                ) : null}
                <span className="graph-row-name">{TYPE_LABELS[type]}</span>
                <span className="graph-row-count">{counts.types[type]}</span>
              </li>
            );
          })}
        </ul>
      </div>
      <div className="graph-setting">
        <span className="graph-setting-label">
          Tags <span className="graph-row-count">{needle === "" ? allTags.length : `${matching.length} of ${allTags.length}`}</span>
        </span>
        {allTags.length > 8 ? <input type="search" className="graph-filter" placeholder="Filter tags" aria-label="Filter tags" value={filter} onChange={(e) => setFilter(e.currentTarget.value)} /> : null}
        {shown.length === 0 ? <p className="graph-hint">{allTags.length === 0 ? "No tags yet" : "No matching tags"}</p> : null}
        <ul className="graph-rows graph-tag-rows">
          {shown.map(([tag, count]) => {
            const hidden = s.hiddenTags.includes(tag);
            const chosen = Object.keys(s.tagColors).find((key) => key.toLowerCase() === tag.toLowerCase());
            return (
              <li key={tag} className={hidden ? "hidden" : ""} data-tag={tag}>
                <button type="button" className="graph-eye" aria-label={hidden ? "Show" : "Hide"} data-tip={hidden ? "Show" : "Hide"} onClick={() => toggleTag(tag)}>
                  {hidden ? <EyeOff size={14} /> : <Eye size={14} />}
                </button>
                {s.colorBy === "tag" ? (
                  <Picker label={`#${tag} color`} value={tagColourOf(tag, s)} onPick={(id) => changeSettings({ tagColors: { ...s.tagColors, [tag]: id } })} />
                ) : null}
                <span className="graph-row-name" style={{ color: colourVar(tagColourOf(tag, s)) }}>
                  {tag}
                </span>
                {chosen !== undefined ? (
                  <button
                    type="button"
                    className="graph-eye"
                    aria-label="Back to the tag's own color"
                    data-tip="Back to the tag's own color"
                    onClick={() => {
                      const next = { ...s.tagColors };
                      delete next[chosen];
                      changeSettings({ tagColors: next });
                    }}
                  >
                    <RotateCcw size={13} />
                  </button>
                ) : null}
                <span className="graph-row-count">{count}</span>
              </li>
            );
          })}
        </ul>
        {more > 0 ? <p className="graph-hint">{more} more; filter to find them</p> : null}
      </div>
      <Toggle label="Hide unlinked notes" checked={s.hideOrphans} onChange={(hideOrphans) => changeSettings({ hideOrphans })} />
      <Toggle label="Animate notes growing in" checked={s.animate} onChange={(animate) => changeSettings({ animate })} />
    </>
  );
}

export function GraphSettingsButton({ graph }: { graph: Graph }) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<Place | null>(null);

  useLayoutEffect(() => {
    if (!open || button.current === null) return;
    setPlace(popoverPlace(button.current.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight }));
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const press = (e: PointerEvent) => {
      const target = e.target as Node;
      if (panel.current?.contains(target) || button.current?.contains(target)) return;
      setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      // The popover takes the key: the page's Escape shortcut must not act on it too.
      e.preventDefault();
      setOpen(false);
    };
    document.addEventListener("pointerdown", press, true);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", press, true);
      document.removeEventListener("keydown", key);
    };
  }, [open]);

  return (
    <>
      <button ref={button} type="button" className="icon-button graph-settings-button" aria-label="Graph settings" data-tip="Graph settings" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <SlidersHorizontal size={15} />
      </button>
      {open && place !== null
        ? createPortal(
            <div ref={panel} className="graph-popover" role="dialog" aria-label="Graph settings" style={{ left: place.left, top: place.top, bottom: place.bottom, maxHeight: place.maxHeight }}>
              <GraphSettingsPanel graph={graph} />
            </div>,
            document.body,
          )
        : null}
    </>
  );
}
