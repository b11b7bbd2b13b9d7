// Test builds, and a window driven by WebDriver: reports each mounted graph renderer under a
// name, so tests can read node screen positions, the camera and the number of frames drawn.
import type { GraphRenderer, RendererProbe } from "./renderers/common";
import { sendGraphSignal } from "./signal";

interface ProbeRegistry {
  names(): string[];
  get(name: string): RendererProbe | null;
}

const renderers = new Map<string, GraphRenderer>();

export function registerProbe(name: string, renderer: GraphRenderer): () => void {
  if (import.meta.env.MODE !== "e2e" && !navigator.webdriver) return () => undefined;
  renderers.set(name, renderer);
  const w = window as unknown as { __graphProbe?: ProbeRegistry; __graphSignal?: typeof sendGraphSignal };
  w.__graphSignal ??= sendGraphSignal;
  w.__graphProbe ??= {
    names: () => [...renderers.keys()],
    get: (n) => renderers.get(n)?.probe() ?? null,
  };
  return () => {
    if (renderers.get(name) === renderer) renderers.delete(name);
  };
}
