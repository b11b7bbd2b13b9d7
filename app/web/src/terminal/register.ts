// The terminal tab view, loaded as its own chunk on first use.
import { createElement, lazy, Suspense } from "react";
import { registerTabView } from "../ui/tabViews";

const TerminalView = lazy(() => import("./TerminalView"));

registerTabView("terminal", (props) =>
  createElement(Suspense, { fallback: null }, createElement(TerminalView, props)),
);
