// Views of tabs by kind. The note editor, attachment view, graphs, due list, trash and terminal
// register themselves here; the workspace renders whatever is registered.
import type { ComponentType } from "react";
import type { Tab, TabKind } from "./layout";

export interface TabViewProps<T extends Tab = Tab> {
  tab: T;
  groupId: string;
  /** Shown in its pane. */
  active: boolean;
  /** The active view of the most recent pane: the one editor commands act on. */
  current: boolean;
}

const views = new Map<TabKind, ComponentType<TabViewProps>>();

export function registerTabView<K extends TabKind>(kind: K, view: ComponentType<TabViewProps<Extract<Tab, { kind: K }>>>): void {
  views.set(kind, view as ComponentType<TabViewProps>);
}

export function tabView(kind: TabKind): ComponentType<TabViewProps> | undefined {
  return views.get(kind);
}
