// The SVG graph renderer (a developer option): the graph as SVG through D3, in 2-D, with its own
// force simulation in the page, dragging, zoom and pan, and the same growth, picking and trace
// timing as the WebGL renderer.
import { drag } from "d3-drag";
import { easeCubicInOut } from "d3-ease";
import { forceLink, forceManyBody, forceSimulation, forceX, forceY, type Simulation, type SimulationNodeDatum } from "d3-force";
import { select, type Selection } from "d3-selection";
import { timer, type Timer } from "d3-timer";
import "d3-transition";
import { zoom as d3zoom, zoomIdentity, type ZoomBehavior, type ZoomTransform } from "d3-zoom";
import type { GraphEdge, GraphNode, TraceStep } from "../../client/types";
import { STORAGE_KEYS } from "../../lib/storage";
import { colourValue } from "../../styles/palette";
import { DEFAULT_DEV_STATE, type Layers } from "../devState";
import { readLayout, writeLayout } from "../model";
import { isEnded, type RenderStyle } from "../settings";
import {
  PickGrid,
  ZOOM_MAX,
  ZOOM_MIN,
  clampZoom,
  growth,
  growthPlan,
  labelText,
  linkPairs,
  median,
  placeNodes,
  planTrace,
  smootherstep,
  type GraphRenderer,
  type RendererOptions,
  type TracePlan,
} from "./common";

const SVG = "http://www.w3.org/2000/svg";
// Fill of untinted notes by folder, [dark, light]: grey with a touch of the folder's hue.
const FOLDER_FILL: Record<string, [string, string]> = {
  memory: ["#7c7f85", "#5c6068"],
  decisions: ["#7d817d", "#5d635d"],
  facts: ["#838078", "#67625a"],
  user: ["#939393", "#6f6f6f"],
  assets: ["#767676", "#5a5a5a"],
  "": ["#707070", "#555555"],
};
const now = () => performance.now() / 1000;

interface SimNode extends SimulationNodeDatum {
  index: number;
}

export function createSvgRenderer(container: HTMLElement, options: RendererOptions): GraphRenderer {
  const root = select(container)
    .append("svg")
    .attr("class", "graph-svg")
    .attr("width", "100%")
    .attr("height", "100%") as unknown as Selection<SVGSVGElement, unknown, null, undefined>;
  const defs = root.append("defs");
  const filter = defs.append("filter").attr("id", `glow-${Math.random().toString(36).slice(2)}`).attr("x", "-50%").attr("y", "-50%").attr("width", "200%").attr("height", "200%");
  // A soft glow: the shape blurred a few screen pixels wide under itself.
  const blur = filter.append("feGaussianBlur").attr("stdDeviation", 2).attr("result", "blur");
  const merge = filter.append("feMerge");
  merge.append("feMergeNode").attr("in", "blur");
  merge.append("feMergeNode").attr("in", "SourceGraphic");
  const glowUrl = `url(#${filter.attr("id")})`;
  const scene = root.append("g");
  const linkLayer = scene.append("g").attr("class", "links");
  const ringLayer = scene.append("g").attr("class", "ring");
  const nodeLayer = scene.append("g").attr("class", "nodes");
  const effectLayer = scene.append("g").attr("class", "effects");
  const labelLayer = scene.append("g").attr("class", "labels");

  let nodes: GraphNode[] = [];
  let ids = new Map<string, number>();
  let pairs: Uint32Array = new Uint32Array(0);
  let sim: SimNode[] = [];
  let births = new Float64Array(0);
  let style: RenderStyle | null = null;
  let theme: "dark" | "light" = "dark";
  let layers: Layers = DEFAULT_DEV_STATE.layers;
  let transform: ZoomTransform = zoomIdentity;
  let userMoved = false;
  let fitted = false;
  let hovered = -1;
  let highlighted = -1;
  let active = -1;
  let activeSince = 0;
  let trace: TracePlan | null = null;
  let litState: "rest" | "lit" | "fading" = "rest";
  let fadeStart = 0;
  let litSince = 0;
  // Links walked by a spark of the lit trace, with the time the spark arrives.
  let walked = new Map<number, number>();
  let frames = 0;
  let cooled = false;
  let lastRefit = 0;
  let draggingNode: SimNode | null = null;
  let disposed = false;
  let circles: SVGCircleElement[] = [];
  let lines: SVGLineElement[] = [];
  const shownLabels = new Map<number, SVGTextElement>();
  const grid = new PickGrid();
  const random = (() => {
    let s = 777;
    return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 4294967296);
  })();
  const size = () => {
    const rect = container.getBoundingClientRect();
    return { width: Math.max(1, rect.width), height: Math.max(1, rect.height) };
  };
  // A view behind another tab cannot be framed (see zoomTo); once it has a size again it is
  // framed anew, unless the user has moved it since.
  let hidden = container.clientWidth === 0 || container.clientHeight === 0;
  const observer = new ResizeObserver(() => {
    const wasHidden = hidden;
    hidden = container.clientWidth === 0 || container.clientHeight === 0;
    if (wasHidden && !hidden && fitted && !userMoved) zoomTo(fitTransform(), 0);
    kick();
  });
  observer.observe(container);

  const simulation: Simulation<SimNode, undefined> = forceSimulation<SimNode>([])
    .velocityDecay(0.42)
    .force("charge", forceManyBody<SimNode>().strength(-26).theta(0.95).distanceMax(420))
    .force("link", forceLink<SimNode, { source: number; target: number }>([]).distance(16).strength(0.7).iterations(1))
    .stop();
  simulation.on("tick", () => {
    const t = now();
    if (!userMoved && litState === "rest" && t - lastRefit >= 0.3) {
      lastRefit = t;
      zoomTo(fitTransform(), 450);
    }
    kick();
  });
  simulation.on("end", () => {
    cooled = true;
    save();
  });

  const zoomBehaviour: ZoomBehavior<SVGSVGElement, unknown> = d3zoom<SVGSVGElement, unknown>()
    .scaleExtent([ZOOM_MIN, ZOOM_MAX])
    .filter((event: Event) => {
      // Presses on a node belong to the node's drag.
      if (event.type === "mousedown" || event.type === "pointerdown") return pickEvent(event as MouseEvent) < 0 && (event as MouseEvent).button === 0;
      return !(event as MouseEvent).ctrlKey || event.type === "wheel";
    })
    .on("zoom", (event: { transform: ZoomTransform; sourceEvent: Event | null }) => {
      transform = event.transform;
      if (event.sourceEvent !== null) userMoved = true;
      scene.attr("transform", transform.toString());
      kick();
    });
  root.call(zoomBehaviour).on("dblclick.zoom", null);

  function save(): void {
    if (options.layoutKey === null || !cooled) return;
    writeLayout(
      options.layoutKey,
      sim.filter((_, i) => !nodes[i]!.id.startsWith("dev:")).map((s) => [nodes[s.index]!.id, [s.x ?? 0, s.y ?? 0]]),
      null,
    );
  }

  function fitTransform(only?: Iterable<number>): ZoomTransform {
    const { width, height } = size();
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    for (const i of only ?? sim.keys()) {
      if (!shown(i)) continue;
      const s = sim[i]!;
      x0 = Math.min(x0, s.x!);
      x1 = Math.max(x1, s.x!);
      y0 = Math.min(y0, s.y!);
      y1 = Math.max(y1, s.y!);
    }
    if (x0 === Infinity) return transform;
    const k = clampZoom(Math.min(width / (x1 - x0 + 60), height / (y1 - y0 + 60)));
    return zoomIdentity.translate(width / 2 - ((x0 + x1) / 2) * k, height / 2 - ((y0 + y1) / 2) * k).scale(k);
  }

  function zoomTo(next: ZoomTransform, ms: number): void {
    // A hidden view (its tab in the background) has no size to move within.
    if (container.clientWidth === 0 || container.clientHeight === 0 || !Number.isFinite(next.k) || !Number.isFinite(next.x) || !Number.isFinite(next.y)) return;
    if (ms <= 0) root.call(zoomBehaviour.transform, next);
    else root.transition().duration(ms).ease(easeCubicInOut).call(zoomBehaviour.transform, next);
  }

  const shown = (i: number) => style?.nodes.get(nodes[i]!.id)?.visible !== false;

  function pickAt(sx: number, sy: number): number {
    const t = now();
    const [wx, wy] = transform.invert([sx, sy]);
    grid.build(sim.length, (i) => sim[i]!.x!, (i) => sim[i]!.y!, (i) => shown(i) && t - births[i]! >= 0.275);
    const k = transform.k;
    return grid.pick(wx, wy, Math.max(9 / k, 4), (i) => sim[i]!.x!, (i) => sim[i]!.y!, (i) => Math.max(1.4 * radius(i), 7 / k));
  }
  function pickEvent(event: MouseEvent): number {
    const rect = (root.node() as SVGSVGElement).getBoundingClientRect();
    return pickAt(event.clientX - rect.left, event.clientY - rect.top);
  }
  const radius = (i: number) => Math.max(1.6 + Math.sqrt(nodes[i]!.degree) * 0.85, 1.3 / transform.k);

  // Dragging a node holds it under the pointer and warms the simulation.
  let pressed: { x: number; y: number; moved: boolean } | null = null;
  root.call(
    drag<SVGSVGElement, unknown, SimNode | undefined>()
      .filter((event: MouseEvent) => event.button === 0 && pickEvent(event) >= 0)
      .subject((event: { sourceEvent: MouseEvent }) => sim[pickEvent(event.sourceEvent)])
      .on("start", (event: { subject: SimNode; sourceEvent: MouseEvent }) => {
        draggingNode = event.subject;
        pressed = { x: event.sourceEvent.clientX, y: event.sourceEvent.clientY, moved: false };
        draggingNode.fx = draggingNode.x;
        draggingNode.fy = draggingNode.y;
      })
      .on("drag", (event: { sourceEvent: MouseEvent }) => {
        if (draggingNode === null || pressed === null) return;
        if (Math.hypot(event.sourceEvent.clientX - pressed.x, event.sourceEvent.clientY - pressed.y) > 4) pressed.moved = true;
        if (!pressed.moved) return;
        const rect = (root.node() as SVGSVGElement).getBoundingClientRect();
        const [wx, wy] = transform.invert([event.sourceEvent.clientX - rect.left, event.sourceEvent.clientY - rect.top]);
        draggingNode.fx = wx;
        draggingNode.fy = wy;
        userMoved = true;
        cooled = false;
        simulation.alphaTarget(0.3);
        if (simulation.alpha() < 0.3) simulation.alpha(0.3);
        simulation.restart();
        kick();
      })
      .on("end", () => {
        const node = draggingNode;
        const press = pressed;
        draggingNode = null;
        pressed = null;
        simulation.alphaTarget(0);
        if (node === null) return;
        node.fx = null;
        node.fy = null;
        if (press !== null && !press.moved && !nodes[node.index]!.id.startsWith("dev:")) options.onClick(nodes[node.index]!.id);
      }),
  );
  root.on("pointermove.hover", (event: PointerEvent) => {
    if (draggingNode !== null) return;
    const i = pickEvent(event);
    if (i !== hovered) {
      hovered = i;
      root.style("cursor", i >= 0 ? "pointer" : "");
      options.onHover(i >= 0 ? nodes[i]!.id : null);
      kick();
    }
  });

  let loop: Timer | null = null;
  let runUntil = 0;
  function kick(seconds = 0.05): void {
    runUntil = Math.max(runUntil, now() + seconds);
    if (loop === null && !disposed) loop = timer(draw);
  }

  function draw(): void {
    const t = now();
    frames += 1;
    const k = transform.k;
    const n = nodes.length;
    let animating = simulation.alpha() >= simulation.alphaMin() && !cooled;
    const litFade = litState === "fading" ? Math.max(0, 1 - (t - fadeStart) / 0.55) : litState === "lit" ? 1 : 0;
    if (litState === "fading" && t - fadeStart >= 0.6) {
      litState = "rest";
      trace = null;
    }
    const { width, height } = size();
    let visibleLinks = 0;
    let linkLength = 0;
    for (let e = 0; e < lines.length; e += 1) {
      const a = sim[pairs[2 * e]!]!;
      const b = sim[pairs[2 * e + 1]!]!;
      if (!shown(a.index) || !shown(b.index)) continue;
      visibleLinks += 1;
      linkLength += Math.hypot(b.x! - a.x!, b.y! - a.y!) * k;
    }
    const density = linkLength / (width * height);
    const linkOpacity = Math.min(Math.max(density > 0 ? 0.012 / density : 0.32, 0.05), 0.32);
    const ink = theme === "dark" ? "#ece8e0" : "#242424";
    const amber = "#ffd54a";
    // A lit trace dims the rest over 0.6 s; clearing brings it back as the light fades.
    const dimming = litState === "lit" ? Math.min(1, (t - litSince) / 0.6) : litFade;
    if (litState === "lit" && dimming < 1) animating = true;
    const glow = theme === "dark";
    blur.attr("stdDeviation", 3 / k);
    for (let e = 0; e < lines.length; e += 1) {
      const ai = pairs[2 * e]!;
      const bi = pairs[2 * e + 1]!;
      const a = sim[ai]!;
      const b = sim[bi]!;
      const line = lines[e]!;
      const visible = shown(ai) && shown(bi) && layers.links;
      const grownA = growth(t - births[ai]!);
      const grownB = growth(t - births[bi]!);
      if (grownA < 1 || grownB < 1) animating = true;
      const lit = trace !== null && litFade > 0 && (walked.get(e) ?? Infinity) <= t;
      const hot = ai === hovered || bi === hovered || ai === highlighted || bi === highlighted;
      const ofActive = ai === active || bi === active;
      line.setAttribute("x1", String(a.x));
      line.setAttribute("y1", String(a.y));
      line.setAttribute("x2", String(b.x));
      line.setAttribute("y2", String(b.y));
      line.setAttribute("stroke", lit ? amber : ink);
      line.setAttribute("stroke-width", String((hot || lit ? 1.6 : 1) / k));
      const rest = hot ? 0.6 : ofActive ? 0.5 : linkOpacity * (1 - 0.7 * dimming);
      const opacity = lit ? 0.6 * litFade : rest;
      line.setAttribute("stroke-opacity", visible && grownA > 0 && grownB > 0 ? String(opacity) : "0");
    }
    for (let i = 0; i < n; i += 1) {
      const s = sim[i]!;
      const circle = circles[i]!;
      const node = nodes[i]!;
      const g = growth(t - births[i]!);
      if (g < 1) animating = true;
      const arrival = trace?.arrivals.get(i);
      const reached = arrival !== undefined && t >= arrival.at && litFade > 0;
      const lit = reached && !arrival.via ? arrival.strength : -1;
      const through = reached && arrival.via;
      const hot = i === hovered || i === highlighted;
      const tintId = style?.nodes.get(node.id)?.tint ?? null;
      const fill = lit >= 0 ? amber : tintId !== null ? colourValue(tintId, theme) : (FOLDER_FILL[node.folder] ?? FOLDER_FILL[""]!)[theme === "dark" ? 0 : 1];
      const scale = g * (lit >= 0 ? 1.15 + 0.35 * lit : hot ? 1.4 : i === active ? 1.2 : 1);
      circle.setAttribute("cx", String(s.x));
      circle.setAttribute("cy", String(s.y));
      circle.setAttribute("r", String(radius(i) * scale));
      circle.setAttribute("fill", fill);
      // Resting 0.55 (ended notes 0.2); hovered and active full; while lit the others sink to 0.16.
      const resting = hot || i === active ? 1 : isEnded(node.status) ? 0.2 : 0.55;
      const opacity = lit >= 0 ? 1 : through ? 0.55 : resting + (Math.min(resting, 0.16) - resting) * dimming;
      circle.setAttribute("fill-opacity", String(opacity));
      circle.setAttribute("filter", lit >= 0 && glow ? glowUrl : "");
      circle.style.display = shown(i) && layers.nodes ? "" : "none";
    }
    // Active ring.
    ringLayer.selectAll("*").remove();
    if (active >= 0 && shown(active)) {
      const u = Math.min(1, (t - activeSince) / 0.55);
      if (u < 1) animating = true;
      const s = sim[active]!;
      const tintId = style?.nodes.get(nodes[active]!.id)?.tint ?? "lime";
      ringLayer
        .append("circle")
        .attr("cx", s.x!)
        .attr("cy", s.y!)
        .attr("r", (radius(active) * 1.2 + 2.2 / k) * (0.6 + 0.4 * u))
        .attr("fill", "none")
        .attr("stroke", colourValue(tintId, theme))
        .attr("stroke-width", 1.2 / k)
        .attr("stroke-opacity", u);
    }
    // Sparks and ripples.
    effectLayer.selectAll("*").remove();
    if (trace !== null && litFade > 0 && layers.effects) {
      const spark = amber;
      for (const sp of trace.sparks) {
        if (sp.duration <= 0) continue;
        const u = (t - sp.start) / sp.duration;
        if (u < 0 || u > 1 + 0.16 / sp.duration) continue;
        animating = true;
        const a = sim[sp.from]!;
        const b = sim[sp.to]!;
        const bend = sp.leap ? 0.25 : 0;
        const point = (p: number): [number, number] => {
          const e = smootherstep(Math.min(1, Math.max(0, p)));
          const dx = b.x! - a.x!;
          const dy = b.y! - a.y!;
          const off = Math.sin(Math.PI * e) * bend;
          return [a.x! + dx * e - dy * off, a.y! + dy * e + dx * off];
        };
        const tail = Array.from({ length: 7 }, (_, j) => point(u - (j / 6) * 0.3));
        const fade = u > 1 ? Math.max(0, 1 - (u - 1) * sp.duration / 0.16) : 1;
        effectLayer
          .append("polyline")
          .attr("points", tail.map((p) => p.join(",")).join(" "))
          .attr("fill", "none")
          .attr("stroke", spark)
          .attr("stroke-width", 1.6 / k)
          .attr("stroke-opacity", 0.6 * fade * litFade);
        effectLayer.append("circle").attr("cx", tail[0]![0]).attr("cy", tail[0]![1]).attr("r", 2.4 / k).attr("fill", spark).attr("fill-opacity", fade * litFade).attr("filter", glow ? glowUrl : null);
      }
      for (const [i, arrival] of trace.arrivals) {
        const age = t - arrival.at;
        if (arrival.via || age < 0 || age > 0.9 || trace.instant) continue;
        animating = true;
        const s = sim[i]!;
        const r0 = radius(i);
        effectLayer
          .append("circle")
          .attr("cx", s.x!)
          .attr("cy", s.y!)
          .attr("r", r0 + (r0 * (3 + 3 * arrival.strength) + 6 / k - r0) * (age / 0.9))
          .attr("fill", "none")
          .attr("stroke", spark)
          .attr("stroke-width", 1 / k)
          .attr("stroke-opacity", (1 - age / 0.9) * litFade);
      }
      if (litState === "lit" && t < trace.last + 1.5) animating = true;
    }
    drawLabels(t, k);
    if (!animating && t > runUntil && draggingNode === null) {
      loop?.stop();
      loop = null;
    }
  }

  function drawLabels(t: number, k: number): void {
    const want = new Map<number, boolean>();
    if (layers.labels) {
      for (const i of [hovered, highlighted, active]) if (i >= 0 && shown(i)) want.set(i, true);
      if (trace !== null && litState === "lit") for (const [i, a] of trace.arrivals) if (t >= a.at && !a.via && shown(i)) want.set(i, true);
      const quiet = [...nodes.keys()].filter((i) => !want.has(i) && shown(i) && radius(i) * k >= 7).sort((a, b) => nodes[b]!.degree - nodes[a]!.degree);
      for (const i of quiet.slice(0, 120)) want.set(i, false);
    }
    for (const [i, text] of shownLabels) {
      if (want.has(i)) continue;
      shownLabels.delete(i);
      select(text).interrupt().transition().duration(220).style("opacity", 0).remove();
    }
    for (const [i, emphasised] of want) {
      const s = sim[i]!;
      let text = shownLabels.get(i);
      if (text === undefined) {
        text = document.createElementNS(SVG, "text");
        text.textContent = labelText(nodes[i]!.title);
        text.setAttribute("text-anchor", "middle");
        labelLayer.node()!.append(text);
        shownLabels.set(i, text);
        select(text).style("opacity", 0).attr("dy", 4 / k).transition().duration(320).style("opacity", 1).attr("dy", 0);
      }
      text.setAttribute("x", String(s.x));
      text.setAttribute("y", String(s.y! + radius(i) + 13 / k));
      text.style.font = emphasised ? `italic 500 ${12.5 / k}px var(--serif)` : `400 ${11.5 / k}px var(--serif)`;
      text.setAttribute("fill", emphasised ? (theme === "dark" ? "rgb(246,244,238)" : "rgb(22,22,22)") : theme === "dark" ? "rgb(190,184,172)" : "rgb(96,90,82)");
      // A halo of the background colour, 2.5px (3px for focus labels), at 0.75 opacity.
      text.setAttribute("stroke", theme === "dark" ? "#0a0a0a" : "#fbfbfa");
      text.setAttribute("stroke-width", String((emphasised ? 6 : 5) / k));
      text.setAttribute("stroke-opacity", "0.75");
      text.setAttribute("stroke-linejoin", "round");
      text.setAttribute("paint-order", "stroke");
    }
  }

  const api: GraphRenderer = {
    setGraph(next, edges) {
      const t = now();
      const old = new Map(nodes.map((node, i) => [node.id, sim[i]!]));
      const oldBirths = new Map(nodes.map((node, i) => [node.id, births[i]!]));
      const firstGraph = nodes.length === 0;
      nodes = next;
      ids = new Map(next.map((node, i) => [node.id, i]));
      pairs = linkPairs(ids, edges);
      const n = next.length;
      const positions = new Float32Array(n * 2);
      const placed = new Uint8Array(n);
      const known = new Uint8Array(n);
      let saved = options.layoutKey !== null && !fitted ? readLayout(options.layoutKey, 2) : new Map<string, number[]>();
      if (saved.size === 0 && !fitted && options.seedLayoutKey) {
        // The 2-D WebGL layout has y upwards; SVG has it downwards.
        saved = new Map([...readLayout(options.seedLayoutKey, 2)].map(([id, p]) => [id, [p[0]!, -p[1]!]]));
      }
      next.forEach((node, i) => {
        const before = old.get(node.id);
        const from = before !== undefined ? [before.x!, before.y!] : saved.get(node.id);
        if (from === undefined) return;
        positions[i * 2] = from[0]!;
        positions[i * 2 + 1] = from[1]!;
        placed[i] = 1;
        known[i] = 1;
      });
      placeNodes(next, pairs, 2, positions, placed, random);
      sim = next.map((_, i) => {
        const s: SimNode = { index: i, x: positions[i * 2]!, y: positions[i * 2 + 1]!, vx: 0, vy: 0 };
        if (known[i] === 1) {
          s.fx = s.x;
          s.fy = s.y;
        }
        return s;
      });
      births = new Float64Array(n);
      const animate = style?.animate !== false;
      const plan = firstGraph && animate ? growthPlan(next, pairs, random) : null;
      let fresh = 0;
      next.forEach((node, i) => {
        const before = oldBirths.get(node.id);
        if (before !== undefined) births[i] = before;
        else if (!animate) births[i] = -1e9;
        else if (plan !== null) births[i] = t + plan[i]!;
        else births[i] = t + 0.25 + Math.min(fresh++ * 0.03, 1.2);
      });
      // Elements.
      linkLayer.selectAll("*").remove();
      nodeLayer.selectAll("*").remove();
      for (const text of shownLabels.values()) text.remove();
      shownLabels.clear();
      lines = [];
      for (let e = 0; e < pairs.length / 2; e += 1) lines.push(linkLayer.append("line").node()!);
      circles = next.map((node) => nodeLayer.append("circle").attr("data-id", node.id).node()!);
      const free = known.reduce((c, v) => c + (v === 0 ? 1 : 0), 0);
      const links = Array.from({ length: pairs.length / 2 }, (_, e) => ({ source: pairs[2 * e]!, target: pairs[2 * e + 1]! }));
      const centre = Math.min(0.035, 2.5 / Math.sqrt(n + 1) / 10);
      simulation.nodes(sim);
      (simulation.force("link") as ReturnType<typeof forceLink<SimNode, { source: number; target: number }>>).links(links);
      simulation.force("x", forceX<SimNode>(0).strength(centre)).force("y", forceY<SimNode>(0).strength(centre));
      cooled = false;
      if (free > 0) {
        // Known nodes hold their places while the new ones settle around them.
        const fewFree = free < 0.2 * n;
        simulation.alpha(fewFree ? 0.3 : 1).alphaDecay(fewFree ? 0.06 : 0.0228).restart();
      } else {
        simulation.stop();
        cooled = true;
      }
      if (!fitted && n > 0) {
        fitted = true;
        zoomTo(fitTransform(), 0);
      }
      kick(2.5);
    },
    setStyle(next) {
      style = next;
      kick(0.3);
    },
    setTheme(next) {
      theme = next;
      kick();
    },
    setLayers(next) {
      layers = next;
      kick();
    },
    setQuality() {
      // WebGL only.
    },
    setActive(id) {
      const i = id === null ? -1 : (ids.get(id) ?? -1);
      if (i === active) return;
      active = i;
      activeSince = now();
      if (i >= 0 && litState === "rest") {
        const { width, height } = size();
        const [sx, sy] = transform.apply([sim[i]!.x!, sim[i]!.y!]);
        if (sx < 24 || sy < 24 || sx > width - 24 || sy > height - 24) {
          zoomTo(zoomIdentity.translate(width / 2 - sim[i]!.x! * transform.k, height / 2 - sim[i]!.y! * transform.k).scale(transform.k), 600);
        }
      }
      kick(0.7);
    },
    highlight(id) {
      highlighted = id === null ? -1 : (ids.get(id) ?? -1);
      kick(0.3);
    },
    play(steps: TraceStep[], opts) {
      if (nodes.length === 0) return;
      const t = now();
      const ignite = opts.reducedMotion ? t : t + 0.55;
      const lengths: number[] = [];
      for (let e = 0; e + 1 < pairs.length && e < 4000; e += 2) {
        const a = sim[pairs[e]!]!;
        const b = sim[pairs[e + 1]!]!;
        lengths.push(Math.hypot(a.x! - b.x!, a.y! - b.y!));
      }
      const distance = (a: number, b: number) => Math.hypot(sim[a]!.x! - sim[b]!.x!, sim[a]!.y! - sim[b]!.y!);
      const keep = opts.extend && trace !== null && litState === "lit" ? trace.arrivals : new Map();
      const plan = planTrace(steps, ids, shown, distance, median(lengths), ignite, opts.reducedMotion, keep);
      if (plan === null) return;
      const linkOf = new Map<number, number>();
      for (let e = 0; e + 1 < pairs.length; e += 2) linkOf.set(Math.min(pairs[e]!, pairs[e + 1]!) * nodes.length + Math.max(pairs[e]!, pairs[e + 1]!), e / 2);
      if (!(opts.extend && litState === "lit")) {
        walked = new Map();
        litSince = t;
      }
      for (const sp of plan.sparks) {
        const e = sp.leap ? undefined : linkOf.get(Math.min(sp.from, sp.to) * nodes.length + Math.max(sp.from, sp.to));
        if (e !== undefined) walked.set(e, Math.min(walked.get(e) ?? Infinity, sp.start + sp.duration));
      }
      trace = plan;
      litState = "lit";
      const { width, height } = size();
      let x0 = Infinity;
      let y0 = Infinity;
      let x1 = -Infinity;
      let y1 = -Infinity;
      for (const i of plan.arrivals.keys()) {
        x0 = Math.min(x0, sim[i]!.x!);
        x1 = Math.max(x1, sim[i]!.x!);
        y0 = Math.min(y0, sim[i]!.y!);
        y1 = Math.max(y1, sim[i]!.y!);
      }
      const k = clampZoom(Math.min((0.7 * width) / (x1 - x0 + 40), (0.36 * height) / (y1 - y0 + 40), 1.8 * transform.k, 3));
      // Lit notes sit in the upper part: the view's centre lies 0.24 of its height below them.
      const cx = (x0 + x1) / 2;
      const cy = (y0 + y1) / 2 + (0.24 * height) / k;
      zoomTo(zoomIdentity.translate(width / 2 - cx * k, height / 2 - cy * k).scale(k), opts.reducedMotion ? 0 : 900);
      kick(plan.last - t + 1.6);
    },
    clear() {
      if (litState !== "lit") return;
      litState = "fading";
      fadeStart = now();
      kick(0.7);
    },
    dispose() {
      disposed = true;
      if (cooled) save();
      observer.disconnect();
      simulation.stop();
      loop?.stop();
      root.interrupt();
      root.remove();
    },
    probe() {
      const t = now();
      return {
        frames,
        idle: loop === null && cooled,
        zoom: transform.k,
        camera: { x: transform.x, y: transform.y, z: 0, yaw: 0, pitch: 0 },
        layoutDone: cooled,
        nodes: nodes.map((node, i) => {
          const [x, y] = transform.apply([sim[i]!.x!, sim[i]!.y!]);
          const a = trace?.arrivals.get(i);
          return { id: node.id, x, y, visible: shown(i), alpha: shown(i) ? 1 : 0, lit: a !== undefined && t >= a.at && litState !== "rest" ? a.strength : 0, scale: growth(t - births[i]!), pinned: sim[i]!.fx != null };
        }),
        labels: [...shownLabels.values()].map((text) => text.textContent ?? ""),
        sparks: trace?.sparks.map((s) => ({ from: nodes[s.from]?.id ?? null, to: nodes[s.to]!.id, leap: s.leap })) ?? [],
        toScreen: (x, y) => transform.apply([x, y]),
        toWorld: (x, y) => transform.invert([x, y]),
        layout: () => sim.map((s) => [nodes[s.index]!.id, s.x!, s.y!] as const),
      };
    },
  };
  return api;
}

export const SVG_LAYOUT_KEY = STORAGE_KEYS.layoutD3;
