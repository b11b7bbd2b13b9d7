import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { clampIntoWindow, closeContextMenu, menuStore, nextEnabled, type MenuItem } from "./contextMenu";

/** The open context menu, kept 6 px inside the window; arrows move over the enabled items. */
export function ContextMenu() {
  const menu = useSyncExternalStore(menuStore.subscribe, menuStore.get);
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ x: number; y: number } | null>(null);
  const [focused, setFocused] = useState(-1);
  const keyRef = useRef<(e: KeyboardEvent) => void>(() => undefined);

  useLayoutEffect(() => {
    const el = ref.current;
    if (menu === null || el === null) {
      setPlace(null);
      return;
    }
    setPlace(clampIntoWindow(menu.x, menu.y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight, 6));
    setFocused(-1);
    el.focus();
  }, [menu]);

  useEffect(() => {
    if (menu === null) return;
    const outside = (e: Event) => {
      if (!(e.target instanceof Node) || !ref.current?.contains(e.target)) closeContextMenu();
    };
    const key = (e: KeyboardEvent) => keyRef.current(e);
    window.addEventListener("keydown", key, true);
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("wheel", outside, true);
    window.addEventListener("blur", closeContextMenu);
    window.addEventListener("resize", closeContextMenu);
    return () => {
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("wheel", outside, true);
      window.removeEventListener("blur", closeContextMenu);
      window.removeEventListener("resize", closeContextMenu);
    };
  }, [menu]);

  if (menu === null) return null;
  const items = menu.items;
  const run = (item: MenuItem) => {
    if (item.disabled === true) return;
    closeContextMenu();
    item.action();
  };
  keyRef.current = (e: KeyboardEvent) => {
    const moves: Record<string, () => number> = {
      ArrowDown: () => nextEnabled(items, focused, 1),
      ArrowUp: () => nextEnabled(items, focused < 0 ? 0 : focused, -1),
      Home: () => nextEnabled(items, -1, 1),
      End: () => nextEnabled(items, 0, -1),
    };
    const move = moves[e.key];
    if (move !== undefined) {
      e.preventDefault();
      setFocused(move());
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      closeContextMenu();
    } else if (e.key === "Enter" || e.key === " ") {
      const item = items[focused];
      if (item !== undefined && item !== "separator") {
        e.preventDefault();
        run(item);
      }
    }
  };
  return (
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      tabIndex={-1}
      onContextMenu={(e) => e.preventDefault()}
      style={{ left: place?.x ?? menu.x, top: place?.y ?? menu.y, visibility: place === null ? "hidden" : "visible" }}
    >
      {items.map((item, i) =>
        item === "separator" ? (
          <div key={i} className="context-menu-separator" role="separator" />
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            className="context-menu-item"
            data-danger={item.danger === true ? "" : undefined}
            data-focused={i === focused ? "" : undefined}
            disabled={item.disabled === true}
            onPointerEnter={() => item.disabled !== true && setFocused(i)}
            onClick={() => run(item)}
          >
            <span className="context-menu-label">{item.label}</span>
            {item.hint !== undefined ? <span className="context-menu-hint">{item.hint}</span> : null}
          </button>
        ),
      )}
    </div>
  );
}
