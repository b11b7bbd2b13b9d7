// The sidebar's four panes, registered by the views that fill them (explorer, search, outline,
// AI). A pane that is not registered yet shows nothing.
import type { ComponentType } from "react";
import type { SideView } from "./sidebar";

export interface SidebarPaneProps {
  visible: boolean;
}

const panes = new Map<SideView, ComponentType<SidebarPaneProps>>();

export function registerSidebarPane(view: SideView, component: ComponentType<SidebarPaneProps>): void {
  panes.set(view, component);
}

export function sidebarPane(view: SideView): ComponentType<SidebarPaneProps> | undefined {
  return panes.get(view);
}

/** Whether an answer is being written (the AI button's dot); set by the AI view. */
export const SIDE_LABELS: Record<SideView, string> = { explorer: "Explorer", search: "Search", outline: "Outline", ai: "AI" };
