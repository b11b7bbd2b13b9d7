import { useLayoutEffect, useRef, useSyncExternalStore } from "react";
import { SIDE_DEFAULT_WIDTH, SIDE_VIEWS, setSideWidth, sideStore, takeSideFocus } from "../ui/sidebar";
import { SIDE_LABELS, sidebarPane } from "../ui/sidebarPanes";
import { SidebarGraph } from "../graph/views";

/**
 * The sidebar: the current view's pane (the others mounted but hidden) and a resize edge. A
 * collapsed sidebar stays mounted, hidden, so its panes keep what the user typed.
 */
export function Sidebar({ fallback }: { fallback?: React.ReactNode }) {
  const side = useSyncExternalStore(sideStore.subscribe, sideStore.get);
  const drag = useRef<{ x: number; width: number } | null>(null);
  const endDrag = () => {
    drag.current = null;
    document.documentElement.classList.remove("resizing-sidebar");
  };
  // A view shown with focus takes it as soon as it is drawn, before the next key is handled.
  useLayoutEffect(() => takeSideFocus(), [side.view, side.collapsed]);
  return (
    <aside className="sidebar" style={{ width: side.collapsed ? 0 : side.width }} hidden={side.collapsed} data-testid="sidebar">
      {SIDE_VIEWS.map((view) => {
        const Pane = sidebarPane(view);
        const visible = view === side.view;
        return (
          <section key={view} className="sidebar-pane" hidden={!visible} aria-label={SIDE_LABELS[view]}>
            <header className="sidebar-heading">{SIDE_LABELS[view]}</header>
            {Pane !== undefined ? <Pane visible={visible} /> : view === "explorer" ? fallback : null}
          </section>
        );
      })}
      {/* The graph draws; hidden, it has nothing to draw for. */}
      {side.collapsed ? null : <SidebarGraph />}
      <div
        className="sidebar-resize"
        data-tip="Drag to resize, double-click to reset"
        data-testid="sidebar-resize"
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          // A drag of the edge is no text selection of what the pointer passes over.
          e.preventDefault();
          window.getSelection()?.removeAllRanges();
          document.documentElement.classList.add("resizing-sidebar");
          e.currentTarget.setPointerCapture(e.pointerId);
          drag.current = { x: e.clientX, width: side.width };
        }}
        onMouseDown={(e) => e.preventDefault()}
        onPointerMove={(e) => {
          if (drag.current !== null) setSideWidth(drag.current.width + e.clientX - drag.current.x, false);
        }}
        onPointerUp={(e) => {
          if (drag.current === null) return;
          setSideWidth(drag.current.width + e.clientX - drag.current.x, true);
          endDrag();
        }}
        onPointerCancel={endDrag}
        onDoubleClick={() => setSideWidth(SIDE_DEFAULT_WIDTH, true)}
      />
    </aside>
  );
}
