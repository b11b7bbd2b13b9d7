// The graph component that every graph view uses: it creates the renderer on its element, hands
// it the graph, the style from the graph settings, the theme, the developer layers and quality,
// and follows the graph signal and the current note.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { Graph } from "../client/types";
import { currentNoteStore } from "../ui/currentNote";
import { getAppearance, resolvedTheme, subscribeAppearance } from "../styles/appearance";
import { devStateStore } from "./devState";
import { GraphSettingsButton } from "./GraphSettingsPopover";
import { removeObsoleteLayouts } from "./model";
import type { GraphRenderer, RendererOptions } from "./renderers/common";
import { createSvgRenderer } from "./renderers/svg";
import { createWebglRenderer } from "./renderers/webgl";
import { graphSettingsStore, renderStyle } from "./settings";
import { onGraphSignal, recordedTrace } from "./signal";
import { registerProbe } from "./testHook";
import { STORAGE_KEYS } from "../lib/storage";

export interface MemoryGraphProps {
  graph: Graph;
  onOpen(id: string): void;
  renderer: "webgl" | "d3";
  /** Saves layouts (the local graph saves none). */
  save?: boolean;
  /** Name under which test builds report the renderer. */
  name: string;
}

const REDUCED = "(prefers-reduced-motion: reduce)";
const reducedMotion = () => typeof matchMedia === "function" && matchMedia(REDUCED).matches;

export default function MemoryGraph({ graph, onOpen, renderer: kind, save = true, name }: MemoryGraphProps) {
  const host = useRef<HTMLDivElement>(null);
  const instance = useRef<GraphRenderer | null>(null);
  const settings = useSyncExternalStore(graphSettingsStore.subscribe, graphSettingsStore.get);
  const appearance = useSyncExternalStore(subscribeAppearance, getAppearance);
  const dev = useSyncExternalStore(devStateStore.subscribe, devStateStore.get);
  const [reduced, setReduced] = useState(reducedMotion);
  const theme = resolvedTheme(appearance);
  const dims = kind === "webgl" && settings.view === "3d" ? 3 : 2;
  const openRef = useRef(onOpen);
  openRef.current = onOpen;
  const graphRef = useRef(graph);
  graphRef.current = graph;
  const played = useRef(false);

  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const query = matchMedia(REDUCED);
    const change = () => setReduced(query.matches);
    query.addEventListener("change", change);
    return () => query.removeEventListener("change", change);
  }, []);

  // The renderer is made again when its kind, its dimensions or the saving option change.
  useEffect(() => {
    const element = host.current;
    if (element === null) return;
    removeObsoleteLayouts();
    const options: RendererOptions = {
      layoutKey: !save ? null : kind === "d3" ? STORAGE_KEYS.layoutD3 : dims === 3 ? STORAGE_KEYS.layout3d : STORAGE_KEYS.layout2d,
      seedLayoutKey: kind === "d3" && save ? STORAGE_KEYS.layout2d : null,
      dims,
      onClick: (id) => openRef.current(id),
      onHover: () => undefined,
    };
    const made = kind === "d3" ? createSvgRenderer(element, options) : createWebglRenderer(element, options);
    instance.current = made;
    played.current = false;
    const unregister = registerProbe(name, made);
    return () => {
      unregister();
      instance.current = null;
      made.dispose();
    };
  }, [kind, dims, save, name]);

  const style = renderStyle(graph.nodes, settings, reduced);
  useEffect(() => {
    const r = instance.current;
    if (r === null) return;
    r.setTheme(theme);
    r.setLayers(dev.layers);
    r.setQuality(dev.webgl);
    r.setStyle(style);
    r.setGraph(graph.nodes, graph.edges);
    if (!played.current && graph.nodes.length > 0) {
      played.current = true;
      const trace = recordedTrace();
      if (trace !== null) r.play(trace, { extend: false, reducedMotion: true });
      const path = currentNoteStore.get();
      r.setActive(graph.nodes.find((node) => node.path === path)?.id ?? null);
    }
    // The style is derived from these; a new object each render must not re-apply.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [graph, settings, reduced, theme, dev, kind, dims, save]);

  useEffect(() => {
    const offSignal = onGraphSignal((signal) => {
      const r = instance.current;
      if (r === null) return;
      if (signal.kind === "answer") r.play(signal.trace, { extend: signal.extend, reducedMotion: reducedMotion() });
      else if (signal.kind === "clear") r.clear();
      else r.highlight(signal.id);
    });
    const follow = () => {
      const path = currentNoteStore.get();
      instance.current?.setActive(graphRef.current.nodes.find((node) => node.path === path)?.id ?? null);
    };
    const offNote = currentNoteStore.subscribe(follow);
    return () => {
      offSignal();
      offNote();
    };
  }, []);

  return (
    <div className="graph-frame">
      <div ref={host} className="graph-host" data-graph={name} data-renderer={kind} />
      <GraphSettingsButton graph={graph} />
    </div>
  );
}
