import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { Copy, Minus, Square, Waypoints, X } from "lucide-react";
import { commands } from "../client/commands";
import { commandKeys } from "../ui/commandRegistry";
import { desktopMode } from "../client/bridge";
import type { Theme } from "../styles/palette";
import { followModelDownload, modelStore, modelText, modelTip, percent, SIMULATE_EVENT, simulateModelDownload } from "../ui/modelDownload";
import { followIndexing, indexingStore } from "../ui/indexing";
import type { WindowControls } from "./windowControls";
import { WordMark } from "../ui/WordMark";

const isMac = typeof navigator !== "undefined" && /Mac/i.test(navigator.userAgent);

interface TitleBarProps {
  title: string;
  theme: Theme;
  onOpenGraph: () => void;
  /** The update button of the updates view, when there is one. */
  updateSlot?: ReactNode;
}

export function TitleBar({ title, theme, onOpenGraph, updateSlot }: TitleBarProps) {
  return (
    <header className="titlebar" data-quorvane-drag-region="">
      <div className="titlebar-left" data-quorvane-drag-region="">
        <WordMark theme={theme} />
        <button type="button" className="icon-button titlebar-graph" aria-label="Open the graph" data-tip="Open the graph" data-tip-keys={commandKeys("view.graph")} onClick={onOpenGraph}>
          <Waypoints size={15} />
        </button>
      </div>
      <div className="titlebar-title" data-quorvane-drag-region="" data-testid="title">
        {title}
      </div>
      <div className="titlebar-right">
        <ModelIndicator />
        {updateSlot}
        {desktopMode && !isMac ? <WindowButtons /> : null}
      </div>
    </header>
  );
}

function ModelIndicator() {
  const progress = useSyncExternalStore(modelStore.subscribe, modelStore.get);
  useEffect(() => {
    if (!desktopMode) return undefined;
    followIndexing();
    // Both ends of the index's catch-up work: a download runs only inside it, and ends with it.
    return followModelDownload(
      () => commands.searchModelDownload(),
      (callback) => indexingStore.subscribe(callback),
    );
  }, []);
  useEffect(() => {
    let stop: (() => void) | undefined;
    const run = () => {
      stop?.();
      stop = simulateModelDownload();
    };
    window.addEventListener(SIMULATE_EVENT, run);
    return () => {
      window.removeEventListener(SIMULATE_EVENT, run);
      stop?.();
    };
  }, []);
  if (progress === null) return null;
  const failed = progress.failure !== undefined;
  const pct = failed ? 0 : percent(progress);
  return (
    <div
      className="model-indicator"
      data-tip={modelTip(progress)}
      data-testid="model-indicator"
      data-failed={failed ? "" : undefined}
      role={failed ? "status" : undefined}
    >
      <span className="model-indicator-fill" style={{ width: `${pct}%` }} />
      <span className="model-indicator-text">{modelText(progress)}</span>
    </div>
  );
}

function WindowButtons() {
  const [controls, setControls] = useState<WindowControls | null>(null);
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | undefined;
    void import("./windowControls").then(({ windowControls }) => {
      if (!live) return;
      setControls(windowControls);
      const read = () => void windowControls.isMaximized().then((m) => live && setMaximized(m));
      read();
      void windowControls.onResized(read).then((off) => {
        if (live) unlisten = off;
        else off();
      });
    });
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);
  const label = maximized ? "Restore" : "Maximize";
  return (
    <div className="window-controls">
      <button type="button" className="window-button" aria-label="Minimize" data-tip="Minimize" onClick={() => controls?.minimize()}>
        <Minus size={15} strokeWidth={1.5} />
      </button>
      <button type="button" className="window-button" aria-label={label} data-tip={label} onClick={() => controls?.toggleMaximize()}>
        {maximized ? <Copy size={12} strokeWidth={1.5} /> : <Square size={12} strokeWidth={1.5} />}
      </button>
      <button type="button" className="window-button window-close" aria-label="Close" data-tip="Close" onClick={() => controls?.close()}>
        <X size={16} strokeWidth={1.5} />
      </button>
    </div>
  );
}
