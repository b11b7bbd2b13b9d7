import { memo, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type Dispatch, type SetStateAction } from "react";
import { Columns2, Ellipsis, X } from "lucide-react";
import { commands } from "../client/commands";
import { commandKeys } from "../ui/commandRegistry";
import { openContextMenu, type MenuEntry } from "../ui/contextMenu";
import { beginDrag, dragStore, registerDropHandler, type ActiveDrag } from "../ui/drag";
import {
  activate,
  closePane,
  closeSome,
  closeTab,
  dragGutter,
  dropEdge,
  evenSizes,
  focus,
  geometry,
  groups,
  newTerminalTab,
  open,
  openBeside,
  place,
  recentGroup,
  resize,
  split,
  tabKey,
  tabTitle,
  viewKey,
  type Edge,
  type GutterPlace,
  type Group,
  type Layout,
  type Rect,
  type Split,
  type Tab,
} from "../ui/layout";
import { paneButtonsStore } from "../ui/paneButtons";
import { TabIcon } from "./TabIcon";
import { tabView } from "../ui/tabViews";

type SetLayout = Dispatch<SetStateAction<Layout>>;

const GUTTER_MIN_PX = 160;

const pct = (f: number) => `${f * 100}%`;
const boxStyle = (r: Rect) => ({ left: pct(r.x), top: pct(r.y), width: pct(r.w), height: pct(r.h) });

function findSplit(node: Layout["root"], id: string): Split | undefined {
  if (node.type === "group") return undefined;
  if (node.id === id) return node;
  for (const child of node.children) {
    const found = findSplit(child, id);
    if (found !== undefined) return found;
  }
  return undefined;
}

/** Where a drag would land: the pane under the pointer and its edge, or null. */
function dropTarget(drag: ActiveDrag): { groupId: string; edge: Edge; box: DOMRect } | null {
  if (drag.tab === undefined) return null;
  const pane = document.elementFromPoint(drag.x, drag.y)?.closest<HTMLElement>("[data-group-id]");
  const groupId = pane?.dataset.groupId;
  if (pane === null || pane === undefined || groupId === undefined) return null;
  const box = pane.getBoundingClientRect();
  return { groupId, edge: dropEdge(box, drag.x, drag.y), box };
}

/** The workspace: panes laid out by the split tree, gutters between them and drop zones. */
export function Workspace({ layout, setLayout }: { layout: Layout; setLayout: SetLayout }) {
  const ref = useRef<HTMLDivElement>(null);
  const { panes, gutters } = geometry(layout.root);
  const recentId = recentGroup(layout).id;
  const all = groups(layout.root);
  const drag = useSyncExternalStore(dragStore.subscribe, dragStore.get);
  const target = drag !== null ? dropTarget(drag) : null;

  useEffect(
    () =>
      registerDropHandler((dropped) => {
        const at = dropTarget(dropped);
        if (at === null || dropped.tab === undefined) return false;
        const tab = dropped.tab;
        setLayout((l) => place(l, tab, at.groupId, at.edge));
        return true;
      }),
    [setLayout],
  );

  return (
    <div className="workspace" ref={ref} data-testid="workspace">
      {all.map((group) => {
        const rect = panes.get(group.id);
        return rect === undefined ? null : (
          <Pane key={group.id} group={group} rect={rect} recent={group.id === recentId} single={all.length === 1} setLayout={setLayout} />
        );
      })}
      {gutters.map((g) => (
        <Gutter key={`${g.splitId}:${g.index}`} place={g} layout={layout} setLayout={setLayout} container={ref} />
      ))}
      {target !== null ? <DropZone target={target} /> : null}
    </div>
  );
}

function DropZone({ target }: { target: { edge: Edge; box: DOMRect } }) {
  const { box, edge } = target;
  const top = edge === "center" ? box.top + 34 : box.top;
  const zone = {
    left: edge === "right" ? box.left + box.width / 2 : box.left,
    top: edge === "bottom" ? box.top + box.height / 2 : top,
    width: edge === "left" || edge === "right" ? box.width / 2 : box.width,
    height: edge === "top" || edge === "bottom" ? box.height / 2 : box.bottom - top,
  };
  return <div className="drop-zone" data-edge={edge} style={zone} />;
}

function Gutter({ place: g, layout, setLayout, container }: { place: GutterPlace; layout: Layout; setLayout: SetLayout; container: React.RefObject<HTMLDivElement | null> }) {
  const start = useRef<{ pos: number; sizes: number[]; extent: number } | null>(null);
  const row = g.dir === "row";
  const style = row
    ? { left: `calc(${pct(g.rect.x)} - 3px)`, top: pct(g.rect.y), height: pct(g.rect.h) }
    : { top: `calc(${pct(g.rect.y)} - 3px)`, left: pct(g.rect.x), width: pct(g.rect.w) };
  return (
    <div
      className="gutter"
      data-dir={g.dir}
      style={style}
      data-tip="Drag to resize, double-click to even out"
      onPointerDown={(e) => {
        const split = findSplit(layout.root, g.splitId);
        const box = container.current?.getBoundingClientRect();
        if (e.button !== 0 || split === undefined || box === undefined) return;
        e.currentTarget.setPointerCapture(e.pointerId);
        const extent = row ? g.parent.w * box.width : g.parent.h * box.height;
        start.current = { pos: row ? e.clientX : e.clientY, sizes: split.sizes, extent };
      }}
      onPointerMove={(e) => {
        const s = start.current;
        if (s === null || s.extent <= 0) return;
        const delta = ((row ? e.clientX : e.clientY) - s.pos) / s.extent;
        const sizes = dragGutter(s.sizes, g.index, delta, GUTTER_MIN_PX / s.extent);
        setLayout((l) => resize(l, g.splitId, sizes));
      }}
      onPointerUp={() => {
        start.current = null;
      }}
      onDoubleClick={() => {
        const split = findSplit(layout.root, g.splitId);
        if (split !== undefined) setLayout((l) => resize(l, g.splitId, evenSizes(split.children.length)));
      }}
    />
  );
}

interface PaneProps {
  group: Group;
  rect: Rect;
  recent: boolean;
  single: boolean;
  setLayout: SetLayout;
}

function Pane({ group, rect, recent, single, setLayout }: PaneProps) {
  const buttons = useSyncExternalStore(paneButtonsStore.subscribe, paneButtonsStore.get);
  const paneActions = (x: number, y: number) => {
    const items: MenuEntry[] = [];
    if (buttons.terminal) {
      items.push({ label: "New terminal", hint: "Ctrl+`", action: () => setLayout((l) => open(l, newTerminalTab(), group.id)) });
    }
    if (buttons.claude) {
      items.push({ label: "Open Claude Code in a terminal", action: () => setLayout((l) => openBeside(l, claudeTab(), group.id)) });
    }
    if (items.length > 0) items.push("separator");
    items.push({ label: "Split right", hint: "Ctrl+\\", action: () => setLayout((l) => split(l, group.id, "right")) });
    items.push({ label: "Split down", action: () => setLayout((l) => split(l, group.id, "bottom")) });
    if (!single) items.push({ label: "Close pane", action: () => setLayout((l) => closePane(l, group.id)) });
    openContextMenu(x, y, items);
  };
  return (
    <section
      className="pane"
      data-group-id={group.id}
      data-recent={recent ? "" : undefined}
      style={boxStyle(rect)}
      onPointerDownCapture={() => setLayout((l) => focus(l, group.id))}
    >
      <div className="pane-header">
        <TabBar group={group} setLayout={setLayout} />
        <div className="pane-actions">
          <button type="button" className="icon-button" aria-label="Split right" data-tip="Split right" data-tip-keys={commandKeys("workspace.splitRight")} onClick={() => setLayout((l) => split(l, group.id, "right"))}>
            <Columns2 size={15} strokeWidth={1.6} />
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label="Pane actions"
            data-tip="Pane actions"
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              paneActions(r.left, r.bottom + 4);
            }}
          >
            <Ellipsis size={15} strokeWidth={1.6} />
          </button>
        </div>
      </div>
      <div className="pane-body">
        {group.tabs.length === 0 ? <EmptyPane groupId={group.id} setLayout={setLayout} /> : null}
        {group.tabs.map((tab, i) => (
          <TabBody key={viewKey(tab)} tab={tab} groupId={group.id} active={i === group.active} current={recent && i === group.active} />
        ))}
      </div>
    </section>
  );
}

function claudeTab(): Tab {
  return { ...newTerminalTab("claude"), title: "Claude" } as Tab;
}

const TabBody = memo(function TabBody({ tab, groupId, active, current }: { tab: Tab; groupId: string; active: boolean; current: boolean }) {
  const View = tabView(tab.kind);
  return (
    <div className="tab-body" hidden={!active} data-current={current ? "" : undefined} data-view-key={viewKey(tab)}>
      {View !== undefined ? <View tab={tab} groupId={groupId} active={active} current={current} /> : <UnregisteredView tab={tab} />}
    </div>
  );
});

function UnregisteredView({ tab }: { tab: Tab }) {
  return (
    <div className="tab-placeholder">
      <TabIcon tab={tab} size={28} />
      <h2>{tabTitle(tab)}</h2>
    </div>
  );
}

function TabBar({ group, setLayout }: { group: Group; setLayout: SetLayout }) {
  const ref = useRef<HTMLDivElement>(null);
  const [, setTick] = useState(0);

  useLayoutEffect(() => {
    const bar = ref.current;
    const tab = bar?.children[group.active] as HTMLElement | undefined;
    if (bar === null || bar === undefined || tab === undefined) return;
    const margin = 24;
    if (tab.offsetLeft - margin < bar.scrollLeft) bar.scrollLeft = tab.offsetLeft - margin;
    else if (tab.offsetLeft + tab.offsetWidth + margin > bar.scrollLeft + bar.clientWidth) {
      bar.scrollLeft = tab.offsetLeft + tab.offsetWidth + margin - bar.clientWidth;
    }
  }, [group.active, group.tabs.length]);

  useEffect(() => {
    const bar = ref.current;
    if (bar === null) return;
    const wheel = (e: WheelEvent) => {
      if (e.deltaY === 0 || Math.abs(e.deltaX) > Math.abs(e.deltaY)) return;
      e.preventDefault();
      bar.scrollLeft += e.deltaY;
      setTick((t) => t + 1);
    };
    bar.addEventListener("wheel", wheel, { passive: false });
    return () => bar.removeEventListener("wheel", wheel);
  }, []);

  const menu = (x: number, y: number, index: number) => {
    const tab = group.tabs[index];
    if (tab === undefined) return;
    const n = group.tabs.length;
    const items: MenuEntry[] = [
      { label: "Close", hint: "Middle-click", action: () => setLayout((l) => closeTab(l, tabKey(tab))) },
      { label: "Close others", disabled: n === 1, action: () => setLayout((l) => closeSome(l, group.id, "others", index)) },
      { label: "Close to the right", disabled: index === n - 1, action: () => setLayout((l) => closeSome(l, group.id, "right", index)) },
      { label: "Close to the left", disabled: index === 0, action: () => setLayout((l) => closeSome(l, group.id, "left", index)) },
      { label: "Close all", action: () => setLayout((l) => closeSome(l, group.id, "all", index)) },
      "separator",
      { label: "Move to a new pane on the right", disabled: n === 1, action: () => setLayout((l) => place(l, tab, group.id, "right")) },
      { label: "Move to a new pane below", disabled: n === 1, action: () => setLayout((l) => place(l, tab, group.id, "bottom")) },
    ];
    if (tab.kind === "note" || tab.kind === "asset") {
      items.push("separator", { label: "Copy path", action: () => void navigator.clipboard.writeText(tab.path).catch(() => undefined) });
      if (tab.kind === "note") {
        items.push({ label: "Copy link", action: () => void navigator.clipboard.writeText(`[[${tabTitle(tab)}]]`).catch(() => undefined) });
      } else {
        items.push({ label: "Open in default app", action: () => void commands.openAsset(tab.path).catch(() => undefined) });
      }
    }
    openContextMenu(x, y, items);
  };

  return (
    <div className="tab-bar" ref={ref} role="tablist">
      {group.tabs.map((tab, i) => {
        const title = tabTitle(tab);
        const tip = tab.kind === "note" || tab.kind === "asset" ? tab.path : undefined;
        return (
          <div
            key={viewKey(tab)}
            className="tab"
            role="tab"
            aria-selected={i === group.active}
            data-tab-key={tabKey(tab)}
            data-tip={tip}
            onPointerDown={(e) => {
              if (e.button === 0 && !(e.target instanceof Element && e.target.closest(".tab-close"))) beginDrag(e, { tab, label: title });
            }}
            onClick={() => setLayout((l) => activate(l, group.id, i))}
            onAuxClick={(e) => {
              if (e.button === 1) setLayout((l) => closeTab(l, tabKey(tab)));
            }}
            onMouseDown={(e) => e.button === 1 && e.preventDefault()}
            onContextMenu={(e) => {
              e.preventDefault();
              menu(e.clientX, e.clientY, i);
            }}
          >
            <TabIcon tab={tab} />
            <span className="tab-title">{title}</span>
            <button
              type="button"
              className="tab-close"
              aria-label={`Close ${title}`}
              onClick={(e) => {
                e.stopPropagation();
                setLayout((l) => closeTab(l, tabKey(tab)));
              }}
            >
              <X size={13} strokeWidth={1.8} />
            </button>
          </div>
        );
      })}
    </div>
  );
}

function EmptyPane({ groupId, setLayout }: { groupId: string; setLayout: SetLayout }) {
  const buttons = useSyncExternalStore(paneButtonsStore.subscribe, paneButtonsStore.get);
  return (
    <div className="empty-pane" data-testid="empty-pane">
      <p>Drag a note here from the left, or a tab from another pane.</p>
      <div className="empty-pane-actions">
        <button type="button" className="button" onClick={() => setLayout((l) => open(l, { kind: "graph" }, groupId))}>
          Ask your memory
        </button>
        {buttons.terminal ? (
          <button type="button" className="button" onClick={() => setLayout((l) => open(l, newTerminalTab(), groupId))}>
            Open a terminal
          </button>
        ) : null}
        {buttons.claude ? (
          <button type="button" className="button" onClick={() => setLayout((l) => open(l, claudeTab(), groupId))}>
            Start Claude Code
          </button>
        ) : null}
      </div>
    </div>
  );
}

