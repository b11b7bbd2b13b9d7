// The one picker dialog of the page: a field over a list of items in a modal. The command
// palette, the quick switcher, the template picker and the move picker all show it.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { isMac } from "./commandRegistry";
import "./picker.css";

export interface PickModifiers {
  /** Cmd on macOS, Ctrl elsewhere. */
  mod: boolean;
  shift: boolean;
}

export interface PickerDialogProps<T> {
  label: string;
  placeholder: string;
  query: string;
  onQuery: (query: string) => void;
  items: readonly T[];
  itemKey: (item: T) => string;
  renderItem: (item: T, active: boolean) => ReactNode;
  onPick: (item: T, modifiers: PickModifiers) => void;
  /** Runs before the dialog's own keys; returning true ends the key's handling. */
  onKey?: (e: KeyboardEvent<HTMLInputElement>, active: T | undefined) => boolean;
  onClose: () => void;
  emptyText: ReactNode;
  footer?: ReactNode;
}

/** The height of one list row, used to page through the list and to place rows. */
export const PICKER_ROW_PX = 40;
/** The list's padding above the first row (picker.css). */
const LIST_PAD_PX = 4;
/** Rows drawn beyond each edge of the list's view, so a scroll shows no gap before the next render. */
const OVERSCAN = 6;
/** The list's height before it has been measured: the dialog's tallest. */
const UNMEASURED_HEIGHT_PX = 480;

/**
 * The rows to draw for a list scrolled to `scrollTop` showing `height` pixels: only those in view
 * and a few beyond. A switcher lists up to a hundred notes, and drawing every one on each key
 * was most of what a key cost.
 */
export function rowWindow(count: number, scrollTop: number, height: number): { first: number; end: number } {
  const shown = height > 0 ? height : UNMEASURED_HEIGHT_PX;
  const top = Math.max(0, scrollTop - LIST_PAD_PX);
  const first = Math.max(0, Math.floor(top / PICKER_ROW_PX) - OVERSCAN);
  const end = Math.min(count, Math.ceil((top + shown) / PICKER_ROW_PX) + OVERSCAN);
  return { first, end: Math.max(first, end) };
}

/** The next active row for a key, with wrap-around for the arrows; null for other keys. */
export function nextActive(key: string, active: number, count: number, listHeight: number): number | null {
  if (count === 0) return null;
  const page = Math.max(1, Math.floor(listHeight / PICKER_ROW_PX));
  switch (key) {
    case "ArrowDown":
      return (active + 1) % count;
    case "ArrowUp":
      return (active - 1 + count) % count;
    case "PageDown":
      return Math.min(count - 1, active + page);
    case "PageUp":
      return Math.max(0, active - page);
    default:
      return null;
  }
}

export function PickerDialog<T>(props: PickerDialogProps<T>) {
  const {
    label,
    placeholder,
    query,
    onQuery,
    items,
    itemKey,
    renderItem,
    onPick,
    onKey,
    onClose,
    emptyText,
    footer,
  } = props;
  const [active, setActive] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);

  // The element that had the focus gets it back on close, unless something else took it.
  useLayoutEffect(() => {
    const before = document.activeElement;
    field.current?.focus();
    return () => {
      const now = document.activeElement;
      const nothingTookIt =
        now === null || now === document.body || (field.current !== null && now === field.current);
      if (nothingTookIt && before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);

  useEffect(() => setActive(0), [query]);
  const current = items.length === 0 ? -1 : Math.min(active, items.length - 1);

  // The part of the list in view, followed as it scrolls or changes size.
  const [view, setView] = useState({ top: 0, height: 0 });
  const measure = () => {
    const el = list.current;
    if (el !== null)
      setView((v) =>
        v.top === el.scrollTop && v.height === el.clientHeight
          ? v
          : { top: el.scrollTop, height: el.clientHeight },
      );
  };
  useLayoutEffect(() => {
    const el = list.current;
    if (el === null) return;
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // The active row is scrolled into view by position: it may not be drawn yet.
  useEffect(() => {
    const el = list.current;
    if (el === null || current < 0) return;
    const top = LIST_PAD_PX + current * PICKER_ROW_PX;
    if (top < el.scrollTop) el.scrollTop = top - LIST_PAD_PX;
    else if (top + PICKER_ROW_PX > el.scrollTop + el.clientHeight)
      el.scrollTop = top + PICKER_ROW_PX + LIST_PAD_PX - el.clientHeight;
    measure();
  }, [current]);
  const { first, end } = rowWindow(items.length, view.top, view.height);

  const pick = (item: T, mod: boolean, shift: boolean) => onPick(item, { mod, shift });

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (onKey?.(e, items[current]) === true) return;
    const next = nextActive(e.key, current, items.length, list.current?.clientHeight ?? 0);
    if (next !== null) {
      e.preventDefault();
      setActive(next);
      return;
    }
    if (e.key === "Enter") {
      e.preventDefault();
      const item = items[current];
      if (item !== undefined) pick(item, isMac ? e.metaKey : e.ctrlKey, e.shiftKey);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      if (query !== "") onQuery("");
      else onClose();
    } else if (e.key === "Tab") {
      e.preventDefault();
    }
  };

  return (
    <div
      className="picker-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="picker" role="dialog" aria-modal="true" aria-label={label}>
        <input
          ref={field}
          className="picker-field"
          value={query}
          placeholder={placeholder}
          aria-label={label}
          spellCheck={false}
          autoComplete="off"
          role="combobox"
          aria-expanded="true"
          aria-controls="picker-list"
          onChange={(e) => onQuery(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <div className="picker-list" id="picker-list" role="listbox" ref={list} onScroll={measure}>
          {items.length === 0 ? (
            <div className="picker-empty">{emptyText}</div>
          ) : (
            <>
              {first > 0 ? <div className="picker-gap" style={{ height: first * PICKER_ROW_PX }} /> : null}
              {items.slice(first, end).map((item, at) => {
                const i = first + at;
                return (
                  <div
                    key={itemKey(item)}
                    className="picker-row"
                    role="option"
                    aria-setsize={items.length}
                    aria-posinset={i + 1}
                    aria-selected={i === current}
                    data-active={i === current ? "" : undefined}
                    data-index={i}
                    onMouseMove={() => {
                      if (i !== current) setActive(i);
                    }}
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={(e) => pick(item, isMac ? e.metaKey : e.ctrlKey, e.shiftKey)}
                  >
                    {renderItem(item, i === current)}
                  </div>
                );
              })}
              {end < items.length ? (
                <div className="picker-gap" style={{ height: (items.length - end) * PICKER_ROW_PX }} />
              ) : null}
            </>
          )}
        </div>
        {footer !== undefined ? <div className="picker-footer">{footer}</div> : null}
      </div>
    </div>
  );
}

/** A text with its matched characters marked. */
export function Highlighted({ text, indices }: { text: string; indices?: readonly number[] }) {
  if (indices === undefined || indices.length === 0) return <>{text}</>;
  const marked = new Set(indices);
  const parts: ReactNode[] = [];
  let run = "";
  let runMarked = false;
  const flush = (key: number) => {
    if (run === "") return;
    parts.push(runMarked ? <mark key={key}>{run}</mark> : run);
    run = "";
  };
  for (let i = 0; i < text.length; i++) {
    const m = marked.has(i);
    if (m !== runMarked) {
      flush(i);
      runMarked = m;
    }
    run += text[i];
  }
  flush(text.length);
  return <>{parts}</>;
}

/** A footer hint: a key and what it does. */
export function PickerHint({ keys, children }: { keys: string; children: ReactNode }) {
  return (
    <span className="picker-hint">
      <kbd>{keys}</kbd> {children}
    </span>
  );
}
