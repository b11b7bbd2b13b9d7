// The WebGL graph renderer: notes, links, ripples and sparks as four instanced layers through
// three.js, in 2-D (orthographic) or 3-D (perspective), with labels on a 2-D canvas above. It
// keeps positions across graphs, grows new notes in, runs the layout in the worker and saves it,
// and plays lit answer traces. Frames are drawn only while something moves.
import * as THREE from "three";
import { EffectComposer } from "three/examples/jsm/postprocessing/EffectComposer.js";
import { RenderPass } from "three/examples/jsm/postprocessing/RenderPass.js";
import { UnrealBloomPass } from "three/examples/jsm/postprocessing/UnrealBloomPass.js";
import { OutputPass } from "three/examples/jsm/postprocessing/OutputPass.js";
import type { GraphEdge, GraphNode, TraceStep } from "../../client/types";
import { colourValue } from "../../styles/palette";
import { DEFAULT_DEV_STATE, type Layers, type Quality } from "../devState";
import { layoutClient, layoutKey } from "../layout/client";
import type { LayoutResult } from "../layout/simulation";
import { readLayout, readLayoutGroup, writeLayout } from "../model";
import { isEnded, type RenderStyle } from "../settings";
import {
  PickGrid,
  clampZoom,
  cubicInOut,
  frameInBand,
  glidePoint,
  growth,
  growthPlan,
  labelText,
  linkPairs,
  median,
  nodeSize,
  placeNodes,
  planTrace,
  smootherstep,
  type GraphRenderer,
  type PlayOptions,
  type RendererOptions,
  type TracePlan,
} from "./common";
import { LabelAnimator, LabelCache, type LabelWish } from "./labels";
import { LINK_FRAGMENT, LINK_VERTEX, POINT_FRAGMENT, POINT_VERTEX, RIPPLE_FRAGMENT, RIPPLE_VERTEX } from "./shaders";

const FOLDER_COLOURS: Record<string, string> = {
  memory: "#8c919a",
  decisions: "#8f9890",
  facts: "#9b958c",
  user: "#bdbdbd",
  assets: "#858585",
};
const CLEAR = { dark: "#0a0a0a", light: "#fbfbfa" };
const FOV = 45;
const TAIL = 18;
const MAX_LABELS = 220;
/** Milliseconds a frame may spend measuring label texts, and rendering label bitmaps, it has not met before. */
const LABEL_MEASURE_BUDGET_MS = 4;
const LABEL_RENDER_BUDGET_MS = 4;
const now = () => performance.now() / 1000;
/** Seconds without input before the idle orbit starts. */
const ORBIT_DELAY = 3;
/** The idle orbit's frame interval: about 15 frames a second at most. */
const ORBIT_FRAME_MS = 66;
/**
 * Frames nobody is steering are spaced by their cost: the idle orbit takes at most a tenth of
 * the time (software GL spreads a frame over several threads, so its share of a core is some
 * times that), and the frames that show a layout's progress at most a quarter, leaving the rest
 * to the layout worker. A frame's cost is the page's work on it plus the time the engine takes to
 * put it on screen. The orbit's frames may lie further apart than the layout's: a large graph
 * turns in steps rather than at a cost nobody asked for.
 */
const ORBIT_COST_SHARE = 10;
const LAYOUT_COST_SHARE = 4;
/** Once a layout has run a second, its progress is drawn a few times a second at most. */
const LAYOUT_FRAME_MS = 250;
const LONG_LAYOUT_SECONDS = 1;
const PACED_LONGEST_MS = 2000;
const ORBIT_LONGEST_MS = 6000;
/** Input this recent keeps every frame at the full rate. */
const STEERING_SECONDS = 0.5;

// Colours are given as sRGB and drawn as they are by our own shaders.
THREE.ColorManagement.enabled = false;

interface Tween {
  start: number;
  duration: number;
  from: View;
  to: View;
}
interface View {
  cx: number;
  cy: number;
  cz: number;
  zoom: number;
  yaw: number;
  pitch: number;
}

function mixView(a: View, b: View, t: number): View {
  const m = (x: number, y: number) => x + (y - x) * t;
  return {
    cx: m(a.cx, b.cx),
    cy: m(a.cy, b.cy),
    cz: m(a.cz, b.cz),
    zoom: Math.exp(m(Math.log(a.zoom), Math.log(b.zoom))),
    yaw: m(a.yaw, b.yaw),
    pitch: m(a.pitch, b.pitch),
  };
}

function quad(): { corner: THREE.BufferAttribute; index: THREE.BufferAttribute } {
  return {
    corner: new THREE.BufferAttribute(new Float32Array([-1, -1, 1, -1, 1, 1, -1, 1]), 2),
    index: new THREE.BufferAttribute(new Uint16Array([0, 1, 2, 0, 2, 3]), 1),
  };
}

class Layer {
  readonly geometry = new THREE.InstancedBufferGeometry();
  readonly mesh: THREE.Mesh;
  private attrs = new Map<string, THREE.InstancedBufferAttribute>();
  capacity = 0;

  constructor(
    readonly material: THREE.ShaderMaterial,
    private readonly layout: Record<string, number>,
    corner: THREE.BufferAttribute,
    index: THREE.BufferAttribute,
  ) {
    this.geometry.setAttribute("corner", corner);
    this.geometry.setIndex(index);
    this.mesh = new THREE.Mesh(this.geometry, material);
    this.mesh.frustumCulled = false;
    this.ensure(16);
  }

  ensure(count: number): void {
    if (count <= this.capacity) return;
    let capacity = Math.max(16, this.capacity);
    while (capacity < count) capacity *= 2;
    for (const [name, size] of Object.entries(this.layout)) {
      const attr = new THREE.InstancedBufferAttribute(new Float32Array(capacity * size), size);
      attr.setUsage(THREE.DynamicDrawUsage);
      this.attrs.set(name, attr);
      this.geometry.setAttribute(name, attr);
    }
    this.capacity = capacity;
  }

  array(name: string): Float32Array {
    return this.attrs.get(name)!.array as Float32Array;
  }

  commit(count: number): void {
    this.geometry.instanceCount = count;
    for (const attr of this.attrs.values()) attr.needsUpdate = true;
  }
}

export function createWebglRenderer(container: HTMLElement, options: RendererOptions): GraphRenderer {
  const dims = options.dims;
  const canvas = document.createElement("canvas");
  canvas.className = "graph-canvas";
  const labelCanvas = document.createElement("canvas");
  labelCanvas.className = "graph-labels";
  container.append(canvas, labelCanvas);
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: false, alpha: false, powerPreference: "high-performance", premultipliedAlpha: true });
  const basePixelRatio = Math.min(window.devicePixelRatio || 1, 2);
  renderer.setPixelRatio(basePixelRatio);
  const scene = new THREE.Scene();
  const ortho = new THREE.OrthographicCamera(-1, 1, 1, -1, -10000, 10000);
  const perspective = new THREE.PerspectiveCamera(FOV, 1, 0.5, 200000);
  const camera: THREE.Camera = dims === 2 ? ortho : perspective;
  const labels = labelCanvas.getContext("2d")!;

  const uniforms = {
    uViewport: { value: new THREE.Vector2(1, 1) },
    uScale: { value: 1 },
    uMinPx: { value: 1.3 },
    uHaloCap: { value: 3.3 },
    uInk: { value: 0 },
    uWidth: { value: 1 },
  };
  const material = (vertexShader: string, fragmentShader: string) =>
    new THREE.ShaderMaterial({ uniforms, vertexShader, fragmentShader, transparent: true, depthTest: false, depthWrite: false, blending: THREE.AdditiveBlending });
  const { corner, index } = quad();
  const lineCorner = new THREE.BufferAttribute(new Float32Array([0, -1, 1, -1, 1, 1, 0, 1]), 2);
  const linkLayer = new Layer(material(LINK_VERTEX, LINK_FRAGMENT), { iA: 3, iB: 3, iSpan: 2, iColor: 4 }, lineCorner, index);
  const pointLayout = { iPos: 3, iSize: 1, iColor: 3, iBright: 1, iGlow: 1, iRing: 1 };
  const nodeLayer = new Layer(material(POINT_VERTEX, POINT_FRAGMENT), pointLayout, corner, index);
  const rippleLayer = new Layer(material(RIPPLE_VERTEX, RIPPLE_FRAGMENT), { iPos: 3, iRadius: 1, iColor: 4, iSeed: 1 }, corner, index);
  const sparkLayer = new Layer(material(POINT_VERTEX, POINT_FRAGMENT), pointLayout, corner, index);
  const allLayers = [linkLayer, nodeLayer, rippleLayer, sparkLayer];
  allLayers.forEach((layer, k) => {
    layer.mesh.renderOrder = k;
    scene.add(layer.mesh);
  });

  // ---- State ----
  let nodes: GraphNode[] = [];
  let ids = new Map<string, number>();
  let pairs: Uint32Array = new Uint32Array(0);
  let pos = new Float32Array(0); // 3 per node (z = 0 in 2-D)
  let target: Float32Array | null = null; // where the nodes go after a regroup
  let glide: { start: number; until: number; from: Float32Array; delay: Float32Array; centre: number[] } | null = null;
  let sizes = new Float32Array(0);
  let births = new Float64Array(0);
  // The first graph's growth plan waits for the first drawn frame, whose set-up can take a while.
  let pendingBirths: Float64Array | null = null;
  let tint = new Float32Array(0);
  let visible = new Uint8Array(0);
  let visibleAt = new Float64Array(0); // time the visibility last changed
  let hoverAmount = new Float32Array(0);
  let style: RenderStyle | null = null;
  let theme: "dark" | "light" = "dark";
  let layers: Layers = DEFAULT_DEV_STATE.layers;
  let quality: Quality = DEFAULT_DEV_STATE.webgl;
  let width = 1;
  let height = 1;
  const view: View = { cx: 0, cy: 0, cz: 0, zoom: 1, yaw: 0.6, pitch: 0.35 };
  let zoomTarget = 1;
  let zoomAnchor: { sx: number; sy: number; wx: number; wy: number } | null = null;
  let tween: Tween | null = null;
  // Camera moves queued after the current one (the second half of a trace's shot).
  let shots: Array<{ at: number; duration: number; to: () => View }> = [];
  let userMoved = false;
  let fitted = false;
  let hovered = -1;
  let highlighted = -1;
  let active = -1;
  let activeSince = 0;
  let previousActive = -1;
  let lastInput = now();
  let orbitRate = 0;
  let runUntil = 0;
  let layoutRunning = false;
  let layoutDone = false;
  let layoutStartedAt = 0;
  let slices = 0;
  let leaveLayout: (() => void) | null = null;
  let lastGroupKey = "";
  let frames = 0;
  let frameRequest = 0;
  let compiled = false;
  let lastFrame = 0;
  let movingUntil = 0;
  let disposed = false;
  let trace: TracePlan | null = null;
  let litState: "rest" | "lit" | "fading" = "rest";
  let fadeStart = 0;
  let labelList: string[] = [];
  let composer: EffectComposer | null = null;
  const grid = new PickGrid();
  let gridStale = true;
  const random = (() => {
    let s = 12345;
    return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 4294967296);
  })();

  // ---- Frame loop ----
  // The idle orbit is the only motion nobody asked for: it draws at a low rate, and only while
  // the window is shown and has the focus. A timer wakes the loop when the orbit is due.
  let orbitTimer: ReturnType<typeof setTimeout> | undefined;
  let wakeTimer: ReturnType<typeof setTimeout> | undefined;
  // A paced frame's cost, measured: the page's work in `frame`, then an empty animation frame
  // asked for at once, which the engine gives once the drawn frame is on screen.
  let probeRequest = 0;
  let frameBeganAt = 0;
  let frameWorkMs = 0;
  let frameCostMs = 0;
  function kick(seconds = 0): void {
    runUntil = Math.max(runUntil, now() + seconds);
    clearTimeout(orbitTimer);
    orbitTimer = undefined;
    if (probeRequest !== 0) cancelAnimationFrame(probeRequest);
    probeRequest = 0;
    if (frameRequest === 0 && !disposed) frameRequest = requestAnimationFrame(frame);
  }
  const attended = () => !document.hidden && document.hasFocus();
  const orbitWanted = () => dims === 3 && style?.idleOrbit === true && attended();
  /** The next frame once the last one's cost, times `share`, has passed since it began. */
  function pace(share: number, shortestMs: number, longestMs = PACED_LONGEST_MS): void {
    if (disposed || frameRequest !== 0 || orbitTimer !== undefined || probeRequest !== 0) return;
    const ended = performance.now();
    probeRequest = requestAnimationFrame(() => {
      probeRequest = 0;
      const at = performance.now();
      const cost = frameWorkMs + (at - ended);
      frameCostMs = frameCostMs === 0 ? cost : frameCostMs * 0.7 + cost * 0.3;
      const wait = Math.min(longestMs, Math.max(shortestMs, frameCostMs * share)) - (at - frameBeganAt);
      orbitTimer = setTimeout(
        () => {
          orbitTimer = undefined;
          if (disposed || frameRequest !== 0) return;
          frameRequest = requestAnimationFrame(frame);
        },
        Math.max(0, wait),
      );
    });
  }
  /** With the loop at rest, a wake-up for when the orbit may start (3 s after the last input). */
  function wakeForOrbit(t: number): void {
    clearTimeout(wakeTimer);
    wakeTimer = undefined;
    if (disposed || !orbitWanted()) return;
    wakeTimer = setTimeout(() => {
      wakeTimer = undefined;
      kick();
    }, Math.max(0, (lastInput + ORBIT_DELAY - t) * 1000) + 50);
  }
  // Losing the focus or the window stops the orbit; getting them back lets it start again.
  const attention = () => kick();
  window.addEventListener("focus", attention);
  window.addEventListener("blur", attention);
  document.addEventListener("visibilitychange", attention);

  // A view behind another tab measures nothing, so a graph that arrives meanwhile is fitted
  // into a single pixel; once the view has a size again it is fitted anew, unless the user has
  // moved it since.
  let hidden = true;
  function resize(): void {
    const rect = container.getBoundingClientRect();
    const wasHidden = hidden;
    hidden = rect.width < 1 || rect.height < 1;
    width = Math.max(1, Math.round(rect.width));
    height = Math.max(1, Math.round(rect.height));
    renderer.setSize(width, height, false);
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    const ratio = Math.min(window.devicePixelRatio || 1, 2);
    labelCanvas.width = width * ratio;
    labelCanvas.height = height * ratio;
    labelCanvas.style.width = `${width}px`;
    labelCanvas.style.height = `${height}px`;
    labels.setTransform(ratio, 0, 0, ratio, 0, 0);
    composer?.setSize(width, height);
    if (wasHidden && !hidden && fitted && !userMoved) moveTo(fitView(), 0);
    kick();
  }
  const observer = new ResizeObserver(resize);
  observer.observe(container);

  function applyCamera(): void {
    uniforms.uViewport.value.set(width, height);
    if (dims === 2) {
      ortho.left = -width / 2 / view.zoom;
      ortho.right = width / 2 / view.zoom;
      ortho.top = height / 2 / view.zoom;
      ortho.bottom = -height / 2 / view.zoom;
      ortho.position.set(view.cx, view.cy, 1000);
      ortho.lookAt(view.cx, view.cy, 0);
      ortho.updateProjectionMatrix();
      uniforms.uScale.value = view.zoom;
    } else {
      const focal = height / 2 / Math.tan((FOV * Math.PI) / 360);
      const distance = focal / view.zoom;
      perspective.aspect = width / height;
      perspective.position.set(
        view.cx + distance * Math.cos(view.pitch) * Math.sin(view.yaw),
        view.cy + distance * Math.sin(view.pitch),
        view.cz + distance * Math.cos(view.pitch) * Math.cos(view.yaw),
      );
      perspective.lookAt(view.cx, view.cy, view.cz);
      perspective.near = Math.max(0.1, distance / 1000);
      perspective.far = distance * 100 + 10000;
      perspective.updateProjectionMatrix();
      uniforms.uScale.value = focal;
    }
    camera.updateMatrixWorld();
  }

  const projected = new THREE.Vector3();
  /** CSS pixel position and depth scale (pixels per unit) of a layout point. */
  function toScreen(x: number, y: number, z = 0): [number, number, number] {
    if (dims === 2) return [(x - view.cx) * view.zoom + width / 2, height / 2 - (y - view.cy) * view.zoom, view.zoom];
    projected.set(x, y, z).applyMatrix4(camera.matrixWorldInverse);
    const depth = -projected.z;
    projected.applyMatrix4(perspective.projectionMatrix);
    const focal = height / 2 / Math.tan((FOV * Math.PI) / 360);
    return [(projected.x + 1) * 0.5 * width, (1 - projected.y) * 0.5 * height, depth > 0 ? focal / depth : 0];
  }
  function toWorld(sx: number, sy: number): [number, number] {
    return [(sx - width / 2) / view.zoom + view.cx, (height / 2 - sy) / view.zoom + view.cy];
  }

  const isBorn = (i: number, t: number) => t - births[i]! >= 0.275;
  const shown = (i: number) => visible[i] === 1;
  const visAmount = (i: number, t: number) => {
    const u = Math.min(1, (t - visibleAt[i]!) / 0.25);
    return visible[i] === 1 ? u : 1 - u;
  };

  function frame(): void {
    frameRequest = 0;
    if (disposed || !compiled) return;
    frameBeganAt = performance.now();
    const t = now();
    const dt = lastFrame === 0 ? 1 / 60 : Math.min(0.1, t - lastFrame);
    // The orbit turns with the time that passed, however far apart its frames are.
    const orbitDt = lastFrame === 0 ? 1 / 60 : Math.min(ORBIT_LONGEST_MS / 1000, t - lastFrame);
    lastFrame = t;
    let moving = false;

    // Camera: tweens, zoom easing about the pointer, idle orbit.
    if (shots.length > 0 && t >= shots[0]!.at) {
      const shot = shots.shift()!;
      tween = { start: t, duration: shot.duration, from: { ...view }, to: shot.to() };
    }
    if (tween !== null) {
      const u = Math.min(1, (t - tween.start) / tween.duration);
      Object.assign(view, mixView(tween.from, tween.to, cubicInOut(u)));
      zoomTarget = view.zoom;
      if (u >= 1) tween = null;
      moving = true;
    } else if (Math.abs(Math.log(zoomTarget / view.zoom)) > 1e-4) {
      view.zoom *= Math.exp(Math.log(zoomTarget / view.zoom) * (1 - Math.exp(-14 * dt)));
      if (Math.abs(Math.log(zoomTarget / view.zoom)) <= 1e-4) view.zoom = zoomTarget;
      moving = true;
    } else if (view.zoom !== zoomTarget) {
      view.zoom = zoomTarget;
    }
    if (zoomAnchor !== null && dims === 2) {
      view.cx = zoomAnchor.wx - (zoomAnchor.sx - width / 2) / view.zoom;
      view.cy = zoomAnchor.wy + (zoomAnchor.sy - height / 2) / view.zoom;
      if (view.zoom === zoomTarget) zoomAnchor = null;
    }
    const idle = orbitWanted() && dragging === null && tween === null && hovered < 0 && t - lastInput > ORBIT_DELAY;
    const wantRate = idle ? (style?.orbitSpeed ?? 0.03) : 0;
    orbitRate += (wantRate - orbitRate) * Math.min(1, dt / (idle ? 2.5 : 0.3));
    // Unattended, the orbit stops at once rather than easing out for nobody.
    if ((Math.abs(orbitRate) < 1e-5 && !idle) || !attended()) orbitRate = 0;
    if (orbitRate !== 0) {
      view.yaw += orbitRate * orbitDt;
      moving = true;
    }

    // After a regroup the nodes glide to their new places, then approach later results smoothly.
    if (target !== null) {
      let far = false;
      if (glide !== null && t < glide.until) {
        const n = nodes.length;
        for (let i = 0; i < n; i += 1) glidePoint(glide.from, target, i * 3, glide.centre, (t - glide.start - glide.delay[i]!) / 1.7, dims, pos);
        far = true;
      } else {
        glide = null;
        const k = 1 - Math.exp(-12 * dt);
        for (let j = 0; j < target.length; j += 1) {
          const d = target[j]! - pos[j]!;
          if (Math.abs(d) > 0.05) far = true;
          pos[j] = pos[j]! + d * k;
        }
      }
      if (!far && !layoutRunning) {
        pos.set(target);
        target = null;
      }
      gridStale = true;
      moving = true;
    }
    if (moving) movingUntil = t + 0.15;
    const ratio = quality.motionRes && t < movingUntil ? Math.min(1, basePixelRatio) : basePixelRatio;
    if (renderer.getPixelRatio() !== ratio) {
      renderer.setPixelRatio(ratio);
      renderer.setSize(width, height, false);
    }
    applyCamera();
    // While the view turns on its own, whatever comes under the resting pointer is hovered.
    if (orbitRate !== 0 && pointer !== null && dragging === null) setHover(pick(pointer[0], pointer[1]));

    let animating = fill(t);
    if (drawLabels(t)) animating = true;
    uniforms.uInk.value = theme === "light" ? 1 : 0;
    const bloom = quality.bloom && theme === "dark" && layers.effects && litState !== "rest";
    if (bloom) {
      composer ??= makeComposer();
      composer.render();
    } else {
      renderer.render(scene, camera);
    }
    frames += 1;
    if (pendingBirths !== null) {
      const base = now();
      for (let i = 0; i < pendingBirths.length && i < births.length; i += 1) births[i] = base + pendingBirths[i]!;
      pendingBirths = null;
      runUntil = Math.max(runUntil, base + 2.5);
    }
    const orbiting = orbitRate !== 0;
    // Whatever moved for another reason than the orbit this frame keeps the full frame rate.
    const busy = animating || shots.length > 0 || t < runUntil || layoutRunning || tween !== null || target !== null || zoomTarget !== view.zoom;
    frameWorkMs = performance.now() - frameBeganAt;
    if (busy || (moving && !orbiting) || (t < movingUntil && !orbiting)) {
      // A layout's progress is paced unless someone is steering the view meanwhile.
      const steering = dragging !== null || t - lastInput < STEERING_SECONDS;
      const long = layoutRunning && glide === null && t - layoutStartedAt > LONG_LAYOUT_SECONDS;
      if ((layoutRunning || target !== null) && !steering) pace(LAYOUT_COST_SHARE, long ? LAYOUT_FRAME_MS : 0);
      else frameRequest = requestAnimationFrame(frame);
    } else if (orbiting) pace(ORBIT_COST_SHARE, ORBIT_FRAME_MS, ORBIT_LONGEST_MS);
    else wakeForOrbit(t);
  }

  function makeComposer(): EffectComposer {
    const c = new EffectComposer(renderer);
    c.setPixelRatio(0.5 * basePixelRatio);
    c.setSize(width, height);
    c.addPass(new RenderPass(scene, camera));
    c.addPass(new UnrealBloomPass(new THREE.Vector2(width / 2, height / 2), 0.75, 0.55, 0.5));
    c.addPass(new OutputPass());
    return c;
  }

  const colour = new THREE.Color();
  // Base colours depend only on the graph, the style and the theme; parsing them for every node
  // on every frame cost a 10 000-note graph several milliseconds a frame.
  let baseCache = new Float32Array(0);
  let baseCacheFor: { nodes: GraphNode[]; style: RenderStyle | null; theme: "dark" | "light" } | null = null;
  function baseColour(i: number, out: Float32Array, o: number): void {
    if (baseCacheFor === null || baseCacheFor.nodes !== nodes || baseCacheFor.style !== style || baseCacheFor.theme !== theme) {
      baseCache = new Float32Array(nodes.length * 3);
      for (let k = 0; k < nodes.length; k += 1) computeBaseColour(k, baseCache, k * 3);
      baseCacheFor = { nodes, style, theme };
    }
    out[o] = baseCache[i * 3]!;
    out[o + 1] = baseCache[i * 3 + 1]!;
    out[o + 2] = baseCache[i * 3 + 2]!;
  }
  function computeBaseColour(i: number, out: Float32Array, o: number): void {
    const node = nodes[i]!;
    const id = style?.nodes.get(node.id)?.tint ?? null;
    if (id !== null) {
      colour.set(colourValue(id, theme));
      if (theme === "dark") colour.multiplyScalar(0.72);
    } else {
      const folder = new THREE.Color(FOLDER_COLOURS[node.folder] ?? "#707070");
      colour.set("#707070").multiplyScalar(0.6).add(folder.multiplyScalar(0.4));
      if (theme === "light") colour.multiplyScalar(0.55);
    }
    if (isEnded(node.status)) colour.multiplyScalar(0.35);
    out[o] = colour.r;
    out[o + 1] = colour.g;
    out[o + 2] = colour.b;
  }

  /** Fills every layer for time t; returns whether anything is still animating. */
  function fill(t: number): boolean {
    const n = nodes.length;
    let animating = false;
    // Density-adapted resting brightness.
    let coverage = 0;
    let linkLength = 0;
    let visibleLinks = 0;
    for (let i = 0; i < n; i += 1) {
      if (!shown(i)) continue;
      const [, , scale] = toScreen(pos[i * 3]!, pos[i * 3 + 1]!, pos[i * 3 + 2]!);
      const r = Math.max(sizes[i]! * scale, 1.3);
      coverage += Math.PI * r * r;
    }
    coverage /= width * height;
    for (let k = 0; k + 1 < pairs.length; k += 2) {
      const a = pairs[k]!;
      const b = pairs[k + 1]!;
      if (!shown(a) || !shown(b)) continue;
      visibleLinks += 1;
      if (visibleLinks <= 2000) {
        const [ax, ay] = toScreen(pos[a * 3]!, pos[a * 3 + 1]!, pos[a * 3 + 2]!);
        const [bx, by] = toScreen(pos[b * 3]!, pos[b * 3 + 1]!, pos[b * 3 + 2]!);
        linkLength += Math.min(Math.hypot(bx - ax, by - ay), width + height);
      }
    }
    if (visibleLinks > 2000) linkLength *= visibleLinks / 2000;
    const gain = Math.min(1, Math.max(0.3, coverage > 0 ? 0.3 / coverage : 1));
    const linkDensity = linkLength / (width * height);
    const linkAlpha = Math.min(0.16, Math.max(0.025, linkDensity > 0 ? 0.006 / linkDensity : 0.16));
    const zoomGlow = Math.min(1, Math.max(0.3, dims === 2 ? view.zoom : 1));
    const litFade = litState === "fading" ? Math.max(0, 1 - (t - fadeStart) / 0.55) : litState === "lit" ? 1 : 0;
    if (litState === "fading") {
      if (t - fadeStart >= 0.6) {
        litState = "rest";
        trace = null;
      } else animating = true;
    }
    const lit = (i: number): number => {
      if (trace === null || litFade === 0) return 0;
      const a = trace.arrivals.get(i);
      if (a === undefined || t < a.at) return 0;
      return (a.via ? 0.25 : 0.4 + 0.6 * a.strength) * litFade;
    };

    // Notes.
    nodeLayer.ensure(n);
    const nPos = nodeLayer.array("iPos");
    const nSize = nodeLayer.array("iSize");
    const nColor = nodeLayer.array("iColor");
    const nBright = nodeLayer.array("iBright");
    const nGlow = nodeLayer.array("iGlow");
    const nRing = nodeLayer.array("iRing");
    for (let i = 0; i < n; i += 1) {
      nPos[i * 3] = pos[i * 3]!;
      nPos[i * 3 + 1] = pos[i * 3 + 1]!;
      nPos[i * 3 + 2] = pos[i * 3 + 2]!;
      const g = growth(t - births[i]!);
      if (g < 1) animating = true;
      const vis = visAmount(i, t);
      if (vis > 0 && vis < 1) animating = true;
      // Hover eases in over 0.14 s and out over 0.22 s from wherever it had got to.
      const wantHover = i === hovered || i === highlighted ? 1 : 0;
      const h = hoverAmount[i]!;
      if (h !== wantHover) {
        const step = (1 / 60) / (wantHover > h ? 0.14 : 0.22);
        hoverAmount[i] = wantHover > h ? Math.min(1, h + step) : Math.max(0, h - step);
        animating = true;
      }
      const l = lit(i);
      const arrival = trace?.arrivals.get(i);
      let flash = 0;
      if (arrival !== undefined && litFade > 0 && !arrival.via && t >= arrival.at) {
        const age = t - arrival.at;
        if (trace!.instant) flash = 0.1;
        else {
          flash = age < 0.6 ? (1 - age / 0.6) * 0.35 : 0.1 + 0.05 * Math.sin((t - arrival.at) * 2.2);
          animating = true;
        }
      }
      const activeAmount = i === active ? Math.min(1, (t - activeSince) / 0.55) : i === previousActive ? Math.max(0, 1 - (t - activeSince) / 0.55) : 0;
      if (activeAmount > 0 && activeAmount < 1) animating = true;
      baseColour(i, nColor, i * 3);
      const dim = litState !== "rest" && l === 0 ? 1 - 0.55 * litFade : 1;
      nSize[i] = sizes[i]! * g * (1 + 0.35 * h + flash * (l > 0 ? 1 : 0));
      nBright[i] = vis * dim * Math.min(1.6, gain + 0.5 * h + l + activeAmount * 0.4) * (layers.nodes ? 1 : 0);
      const newborn = t - births[i]! < 0.8 && g > 0 ? 9 : 0;
      nGlow[i] =
        theme === "dark" && !quality.bloom ? Math.max(l > 0 ? 16 : 0, flash > 0.15 ? 22 : 0, newborn, activeAmount > 0 ? 7 : 0, h > 0 ? 6 : 0) * zoomGlow : l > 0 ? 6 : 0;
      nRing[i] = activeAmount;
      if (l > 0) {
        nColor[i * 3] = Math.min(1, nColor[i * 3]! + 0.45 * l);
        nColor[i * 3 + 1] = Math.min(1, nColor[i * 3 + 1]! + 0.4 * l);
        nColor[i * 3 + 2] = Math.min(1, nColor[i * 3 + 2]! + 0.25 * l);
      }
    }
    nodeLayer.commit(n);

    // Links: shown when both ends show; grow from the earlier-born end.
    const m = pairs.length / 2;
    linkLayer.ensure(m);
    const lA = linkLayer.array("iA");
    const lB = linkLayer.array("iB");
    const lSpan = linkLayer.array("iSpan");
    const lColor = linkLayer.array("iColor");
    const ink = theme === "dark" ? [0.75, 0.74, 0.7] : [0.25, 0.24, 0.22];
    for (let k = 0; k < m; k += 1) {
      let a = pairs[2 * k]!;
      let b = pairs[2 * k + 1]!;
      if (births[b]! < births[a]!) [a, b] = [b, a];
      const start = Math.min(births[a]! + 0.3 * 0.55, births[b]! - 0.12);
      const end = Math.max(births[b]!, start + 0.12);
      const grown = Math.min(1, Math.max(0, (t - start) / (end - start)));
      if (grown < 1) animating = true;
      for (let d = 0; d < 3; d += 1) {
        lA[k * 3 + d] = pos[a * 3 + d]!;
        lB[k * 3 + d] = pos[b * 3 + d]!;
      }
      lSpan[k * 2] = 0;
      lSpan[k * 2 + 1] = grown;
      const vis = Math.min(visAmount(a, t), visAmount(b, t));
      const h = Math.max(hoverAmount[a]!, hoverAmount[b]!);
      const walked = trace !== null && litFade > 0 && lit(a) > 0 && lit(b) > 0 ? 0.25 * litFade : 0;
      const dim = litState !== "rest" ? 1 - 0.6 * litFade : 1;
      lColor[k * 4] = ink[0]!;
      lColor[k * 4 + 1] = ink[1]!;
      lColor[k * 4 + 2] = ink[2]!;
      lColor[k * 4 + 3] = vis * (layers.links ? 1 : 0) * Math.min(0.9, linkAlpha * dim + 0.35 * h + walked);
    }
    linkLayer.commit(m);

    // Ripples and sparks.
    let ripples = 0;
    let sparks = 0;
    if (trace !== null && litFade > 0 && layers.effects) {
      rippleLayer.ensure(trace.arrivals.size);
      const rPos = rippleLayer.array("iPos");
      const rRadius = rippleLayer.array("iRadius");
      const rColor = rippleLayer.array("iColor");
      const rSeed = rippleLayer.array("iSeed");
      const amber = theme === "dark" ? [1, 0.78, 0.45] : [0.55, 0.3, 0.02];
      for (const [i, arrival] of trace.arrivals) {
        if (arrival.via) continue;
        const age = t - arrival.at;
        if (age < 0 || age > 0.9 || trace.instant) continue;
        animating = true;
        const [, , scale] = toScreen(pos[i * 3]!, pos[i * 3 + 1]!, pos[i * 3 + 2]!);
        for (let d = 0; d < 3; d += 1) rPos[ripples * 3 + d] = pos[i * 3 + d]!;
        rRadius[ripples] = sizes[i]! * scale + 54 * (age / 0.9);
        rColor.set(amber, ripples * 4);
        rColor[ripples * 4 + 3] = (1 - age / 0.9) * 0.8 * litFade;
        rSeed[ripples] = i % 17;
        ripples += 1;
      }
      rippleLayer.commit(ripples);

      sparkLayer.ensure(trace.sparks.length * TAIL + 1);
      const sPos = sparkLayer.array("iPos");
      const sSize = sparkLayer.array("iSize");
      const sColor = sparkLayer.array("iColor");
      const sBright = sparkLayer.array("iBright");
      const sGlow = sparkLayer.array("iGlow");
      const sRing = sparkLayer.array("iRing");
      const core = theme === "dark" ? [1, 0.93, 0.78] : [0.6, 0.32, 0.02];
      for (const spark of trace.sparks) {
        if (spark.duration <= 0) continue;
        const u = (t - spark.start) / spark.duration;
        if (u < -0.1 || u > 1 + 0.11 / spark.duration) continue;
        animating = true;
        for (let k = 0; k < TAIL; k += 1) {
          const back = (k / TAIL) * (0.11 / spark.duration);
          const p = Math.min(1, Math.max(0, u - back));
          if (u - back < 0) continue;
          const e = smootherstep(p);
          const a = spark.from * 3;
          const b = spark.to * 3;
          const lift = spark.leap && dims === 3 ? Math.sin(Math.PI * e) * 0.35 : 0;
          for (let d = 0; d < 3; d += 1) {
            let v = pos[a + d]! + (pos[b + d]! - pos[a + d]!) * e;
            if (lift !== 0) v += (d === 1 ? 1 : 0) * lift * Math.hypot(pos[b]! - pos[a]!, pos[b + 1]! - pos[a + 1]!, pos[b + 2]! - pos[a + 2]!);
            sPos[sparks * 3 + d] = v;
          }
          const swell = 1 + 0.5 * Math.sin(Math.PI * p) + 0.15 * Math.sin(t * 40 + k);
          // Point sizes are in layout units: scale pixels back at the point's depth.
          const depthScale = dims === 2 ? view.zoom : toScreen(sPos[sparks * 3]!, sPos[sparks * 3 + 1]!, sPos[sparks * 3 + 2]!)[2];
          sSize[sparks] = ((k === 0 ? 2.6 : 1.8 * (1 - k / TAIL)) * swell) / Math.max(depthScale, 1e-6);
          sColor.set(core, sparks * 3);
          sBright[sparks] = (k === 0 ? 1.2 : 0.6 * (1 - k / TAIL)) * litFade;
          sGlow[sparks] = k === 0 ? 10 : 0;
          sRing[sparks] = 0;
          sparks += 1;
        }
      }
      sparkLayer.commit(sparks);
    } else {
      rippleLayer.commit(0);
      sparkLayer.commit(0);
    }
    if (trace !== null && litState === "lit" && t < trace.last + 1.5) animating = true;
    const blend = theme === "dark" ? THREE.AdditiveBlending : THREE.NormalBlending;
    for (const layer of allLayers) {
      if (layer.material.blending !== blend) {
        layer.material.blending = blend;
        layer.material.premultipliedAlpha = theme === "light";
        layer.material.needsUpdate = true;
      }
    }
    linkLayer.mesh.visible = layers.links;
    nodeLayer.mesh.visible = layers.nodes;
    rippleLayer.mesh.visible = layers.effects;
    sparkLayer.mesh.visible = layers.effects;
    return animating;
  }

  // ---- Labels ----
  const labelCache = new LabelCache(Math.min(window.devicePixelRatio || 1, 2));
  const labelMotion = new LabelAnimator();
  const reducedMotion = matchMedia("(prefers-reduced-motion: reduce)");
  let lastLabelStep = 0;
  void document.fonts.load(`12.5px "Newsreader Variable"`).then(
    () => {
      labelCache.reset();
      kick();
    },
    () => undefined,
  );

  /** Screen point under a node where its label starts (centre x, top y), or null behind the camera. */
  function labelAnchor(i: number): [number, number] | null {
    if (i >= nodes.length) return null;
    const [sx, sy, scale] = toScreen(pos[i * 3]!, pos[i * 3 + 1]!, pos[i * 3 + 2]!);
    if (scale <= 0) return null;
    return [sx, sy + Math.max(sizes[i]! * scale, 1.3) + 3];
  }

  /** Chooses this frame's labels, eases them and draws them; returns whether they still move. */
  function drawLabels(t: number): boolean {
    labels.clearRect(0, 0, width, height);
    labelList = [];
    const wishes = new Map<number, LabelWish>();
    labelCache.beginFrame(LABEL_MEASURE_BUDGET_MS, LABEL_RENDER_BUDGET_MS);
    // Quiet labels whose text is not measured yet wait for a later frame.
    let unmeasured = false;
    if (layers.labels && nodes.length > 0) {
      const placed: Array<[number, number, number, number]> = [];
      const halo = theme === "dark" ? "rgb(10,10,10)" : "rgb(251,251,250)";
      const quiet = theme === "dark" ? "rgb(190,184,172)" : "rgb(96,90,82)";
      const loud = theme === "dark" ? "rgb(246,244,238)" : "rgb(22,22,22)";
      const wish = (i: number, emphasised: boolean, alpha: number, colour: string, keepInside: boolean): void => {
        const at = labelAnchor(i);
        if (at === null) return;
        const lineH = emphasised ? 15 : 14;
        // Below or above the view it is not drawn whatever its width: no need to measure it.
        if (!keepInside && (at[1] > height || at[1] + lineH < 0)) return;
        const look = { text: labelText(nodes[i]!.title), emphasised, colour, halo };
        const measured = emphasised ? labelCache.textWidth(look) : labelCache.measuredWidth(look);
        if (measured === null) {
          unmeasured = true;
          return;
        }
        const w = measured + 8;
        let x = at[0] - w / 2;
        const y = at[1];
        if (keepInside) x = Math.min(Math.max(4, x), width - w - 4);
        else if (x + w < 0 || x > width || y > height || y + lineH < 0) return;
        const box: [number, number, number, number] = [x, y, x + w, y + lineH];
        if (!emphasised && placed.some((p) => p[0] < box[2] && box[0] < p[2] && p[1] < box[3] && box[1] < p[3])) return;
        placed.push(box);
        wishes.set(i, { look, alpha, keepInside });
        labelList.push(look.text);
      };
      const done = new Set<number>();
      for (const i of [hovered, highlighted]) {
        if (i >= 0 && !done.has(i) && shown(i)) {
          done.add(i);
          wish(i, true, 1, loud, true);
        }
      }
      if (active >= 0 && !done.has(active) && shown(active)) {
        done.add(active);
        const c = nodeLayer.array("iColor");
        const channel = (k: number) => Math.round(Math.min(1, c[active * 3 + k]! * 1.5) * 255);
        wish(active, true, 1, theme === "dark" ? `rgb(${channel(0)},${channel(1)},${channel(2)})` : loud, false);
      }
      if (trace !== null && litState === "lit") {
        for (const [i, arrival] of trace.arrivals) {
          if (done.has(i) || t < arrival.at || arrival.via || !shown(i)) continue;
          done.add(i);
          wish(i, true, 0.6 + 0.4 * arrival.strength, loud, false);
        }
      }
      // Quiet labels by apparent size, largest first.
      const candidates: Array<[number, number, number]> = [];
      for (let i = 0; i < nodes.length; i += 1) {
        if (done.has(i) || !shown(i) || !isBorn(i, t)) continue;
        const [, , scale] = toScreen(pos[i * 3]!, pos[i * 3 + 1]!, pos[i * 3 + 2]!);
        if (scale <= 0) continue;
        const apparent = sizes[i]! * scale;
        if (apparent < 7 && (dims === 2 ? view.zoom : scale) < 2.4) continue;
        candidates.push([i, apparent, scale]);
      }
      candidates.sort((a, b) => b[1] - a[1]);
      const litDim = litState === "lit" ? 0.25 : 1;
      for (const [i, apparent, scale] of candidates) {
        if (labelList.length >= MAX_LABELS) break;
        // In 3-D labels further away than the centre dim, down to 0.3.
        const depth = dims === 3 ? Math.min(1, Math.max(0.3, scale / view.zoom)) : 1;
        const alpha = Math.min(Math.max((Math.max(apparent, 3 * scale) - 6) / 4, 0), 1) * 0.85 * litDim * depth;
        if (alpha <= 0.01) continue;
        wish(i, false, alpha, quiet, false);
      }
    }
    labelMotion.wish(wishes);
    // Labels change at once when the system asks for reduced motion.
    const dt = lastLabelStep === 0 || reducedMotion.matches ? Infinity : Math.min(0.1, t - lastLabelStep);
    lastLabelStep = t;
    const moving = labelMotion.step(dt);
    const waiting = labelMotion.draw(labels, labelCache, labelAnchor, width);
    return moving || waiting || unmeasured;
  }

  // ---- Layout ----
  function groupKeys(): { groups: Int32Array | null; key: string } {
    if (style === null || style.groupMode === "none") return { groups: null, key: "none" };
    const names = new Map<string, number>();
    const groups = new Int32Array(nodes.length);
    nodes.forEach((node, i) => {
      const g = style!.nodes.get(node.id)?.group ?? null;
      if (g === null) groups[i] = -1;
      else {
        if (!names.has(g)) names.set(g, names.size);
        groups[i] = names.get(g)!;
      }
    });
    return { groups, key: `${style.groupMode}:${[...groups].join(",")}` };
  }

  function startLayout(pinned: Uint8Array, alpha: number, glide: boolean): void {
    leaveLayout?.();
    leaveLayout = null;
    const n = nodes.length;
    if (n === 0) return;
    const { groups } = groupKeys();
    let tags: { start: Uint32Array; ids: Uint32Array } | null = null;
    if (style?.groupMode === "auto") {
      const tagIds = new Map<string, number>();
      const start = new Uint32Array(n + 1);
      const list: number[] = [];
      nodes.forEach((node, i) => {
        for (const tag of node.tags) {
          const lower = tag.toLowerCase();
          if (!tagIds.has(lower)) tagIds.set(lower, tagIds.size);
          list.push(tagIds.get(lower)!);
        }
        start[i + 1] = list.length;
      });
      tags = { start, ids: Uint32Array.from(list) };
    }
    const positions = new Float32Array(n * dims);
    for (let i = 0; i < n; i += 1) for (let d = 0; d < dims; d += 1) positions[i * dims + d] = (target ?? pos)[i * 3 + d]!;
    const key = layoutKey(options.layoutKey ?? "local", style?.groupMode ?? "none", nodes.map((node) => node.id), pairs);
    layoutRunning = true;
    layoutDone = false;
    layoutStartedAt = now();
    slices = 0;
    const mode = style?.groupMode ?? "none";
    leaveLayout = layoutClient().startOrJoin(
      key,
      { dims, positions, pinned, edges: pairs, sizes, groups, tags, alpha },
      (result, first) => onLayout(result, first, glide, mode),
    );
    kick();
  }

  /** Nodes start gliding after 0.9 x sqrt(their distance from the centroid / the largest) seconds. */
  function beginGlide(): void {
    const n = nodes.length;
    const centre = [0, 0, 0];
    for (let i = 0; i < n; i += 1) for (let d = 0; d < 3; d += 1) centre[d] = centre[d]! + pos[i * 3 + d]! / Math.max(n, 1);
    const distance = Float32Array.from({ length: n }, (_, i) => Math.hypot(pos[i * 3]! - centre[0]!, pos[i * 3 + 1]! - centre[1]!, pos[i * 3 + 2]! - centre[2]!));
    const largest = Math.max(1e-6, ...distance);
    const delay = distance.map((d) => 0.9 * Math.sqrt(d / largest));
    const start = now();
    glide = { start, until: start + 0.9 + 1.7, from: pos.slice(), delay, centre };
    target = pos.slice();
  }

  function onLayout(result: LayoutResult, first: boolean, glide: boolean, mode: string): void {
    const n = nodes.length;
    if (result.positions.length !== n * dims) return;
    slices += 1;
    const dest = glide ? (target ??= pos.slice()) : pos;
    for (let i = 0; i < n; i += 1) for (let d = 0; d < dims; d += 1) dest[i * 3 + d] = result.positions[i * dims + d]!;
    gridStale = true;
    if (result.done) {
      layoutRunning = false;
      layoutDone = true;
      leaveLayout = null;
      if (first && options.layoutKey !== null) {
        const src = target ?? pos;
        writeLayout(
          options.layoutKey,
          nodes.filter((node) => !node.id.startsWith("dev:")).map((node) => [node.id, Array.from({ length: dims }, (_, d) => src[ids.get(node.id)! * 3 + d]!)]),
          mode,
        );
      }
    }
    if (!userMoved && litState === "rest") {
      if (dims === 2) moveTo({ ...fitView() }, 0.5, false);
      else moveTo({ ...view, ...centreOf() }, 0.5, false);
    }
    // A frame already on its way shows these positions and follows them with the camera: waking
    // the loop for every result would draw one frame per result, unpaced, and take the machine
    // from the worker.
    const framePending = frameRequest !== 0 || orbitTimer !== undefined || probeRequest !== 0;
    if (result.done || !framePending) kick(0.2);
  }

  // ---- Camera helpers ----
  function bounds(only?: Iterable<number>): { x0: number; y0: number; x1: number; y1: number; cx: number; cy: number; cz: number; radius: number } | null {
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    let sx = 0;
    let sy = 0;
    let sz = 0;
    let count = 0;
    const src = target ?? pos;
    const list = only ?? nodes.keys();
    for (const i of list) {
      if (!shown(i)) continue;
      const x = src[i * 3]!;
      const y = src[i * 3 + 1]!;
      x0 = Math.min(x0, x);
      x1 = Math.max(x1, x);
      y0 = Math.min(y0, y);
      y1 = Math.max(y1, y);
      sx += x;
      sy += y;
      sz += src[i * 3 + 2]!;
      count += 1;
    }
    if (count === 0) return null;
    const cx = sx / count;
    const cy = sy / count;
    const cz = sz / count;
    let radius = 0;
    for (const i of only ?? nodes.keys()) {
      if (!shown(i)) continue;
      radius = Math.max(radius, Math.hypot(src[i * 3]! - cx, src[i * 3 + 1]! - cy, src[i * 3 + 2]! - cz) + sizes[i]!);
    }
    return { x0, y0, x1, y1, cx, cy, cz, radius };
  }
  function centreOf(): Partial<View> {
    const b = bounds();
    return b === null ? {} : { cx: b.cx, cy: b.cy, cz: b.cz };
  }
  function fitView(): View {
    const b = bounds();
    if (b === null) return { ...view };
    if (dims === 2) {
      const zoom = clampZoom(Math.min(width / (b.x1 - b.x0 + 60), height / (b.y1 - b.y0 + 60)));
      return { ...view, cx: (b.x0 + b.x1) / 2, cy: (b.y0 + b.y1) / 2, zoom };
    }
    return { ...view, cx: b.cx, cy: b.cy, cz: b.cz, zoom: clampZoom(Math.min(width, height) / (2 * b.radius + 60)) };
  }
  /** The 3-D view seen from `yaw` that frames these notes in the upper band of the view. */
  function framedLit(list: number[], yaw: number, pitch: number, maxZoom: number): View {
    const src = target ?? pos;
    const points = list.filter(shown).map((i) => [src[i * 3]!, src[i * 3 + 1]!, src[i * 3 + 2]!] as const);
    return frameInBand(points, { yaw, pitch }, width, height, maxZoom) ?? { ...view, yaw };
  }
  /** Moves the camera to `to` over `seconds`; `wake` false leaves drawing to the loop's pace. */
  function moveTo(to: View, seconds: number, wake = true): void {
    zoomAnchor = null;
    shots = [];
    if (seconds <= 0) {
      Object.assign(view, to);
      zoomTarget = view.zoom;
      tween = null;
    } else {
      tween = { start: now(), duration: seconds, from: { ...view }, to };
    }
    if (wake) kick(seconds);
  }

  // ---- Input ----
  let dragging: { x: number; y: number; moved: boolean; button: number; view: View } | null = null;
  let pointer: [number, number] | null = null;
  function pick(sx: number, sy: number): number {
    const t = now();
    if (dims === 2) {
      if (gridStale) {
        grid.build(nodes.length, (i) => pos[i * 3]!, (i) => pos[i * 3 + 1]!, (i) => shown(i) && isBorn(i, t));
        gridStale = false;
      }
      const [wx, wy] = toWorld(sx, sy);
      return grid.pick(wx, wy, Math.max(9 / view.zoom, 4), (i) => pos[i * 3]!, (i) => pos[i * 3 + 1]!, (i) => Math.max(1.4 * sizes[i]!, 7 / view.zoom));
    }
    let best = -1;
    let bestDepth = Infinity;
    for (let i = 0; i < nodes.length; i += 1) {
      if (!shown(i) || !isBorn(i, t)) continue;
      const [x, y, scale] = toScreen(pos[i * 3]!, pos[i * 3 + 1]!, pos[i * 3 + 2]!);
      if (scale <= 0) continue;
      const d = Math.hypot(x - sx, y - sy);
      if (d <= Math.max(1.4 * sizes[i]! * scale, 7) && 1 / scale < bestDepth) {
        bestDepth = 1 / scale;
        best = i;
      }
    }
    return best;
  }
  function setHover(i: number): void {
    if (i === hovered) return;
    hovered = i;
    canvas.style.cursor = i >= 0 ? "pointer" : "";
    options.onHover(i >= 0 ? nodes[i]!.id : null);
    kick(0.3);
  }
  const local = (e: { clientX: number; clientY: number }): [number, number] => {
    const rect = canvas.getBoundingClientRect();
    return [e.clientX - rect.left, e.clientY - rect.top];
  };
  function onPointerDown(e: PointerEvent): void {
    if (dims === 2 && e.button !== 0) return;
    if (dims === 3 && e.button > 2) return;
    lastInput = now();
    canvas.setPointerCapture(e.pointerId);
    dragging = { x: e.clientX, y: e.clientY, moved: false, button: e.button, view: { ...view } };
  }
  function onPointerMove(e: PointerEvent): void {
    lastInput = now();
    const [sx, sy] = local(e);
    pointer = [sx, sy];
    if (dragging !== null) {
      const dx = e.clientX - dragging.x;
      const dy = e.clientY - dragging.y;
      if (!dragging.moved && Math.hypot(dx, dy) > 4) dragging.moved = true;
      if (dragging.moved) {
        userMoved = true;
        tween = null;
        shots = [];
        zoomAnchor = null;
        if (dims === 2) {
          view.cx = dragging.view.cx - dx / view.zoom;
          view.cy = dragging.view.cy + dy / view.zoom;
        } else {
          view.yaw = dragging.view.yaw - dx * 0.006;
          view.pitch = Math.min(1.5, Math.max(-1.5, dragging.view.pitch + dy * 0.006));
        }
        setHover(-1);
        kick(0.2);
      }
      return;
    }
    setHover(pick(sx, sy));
  }
  function onPointerUp(e: PointerEvent): void {
    const press = dragging;
    dragging = null;
    if (press === null) return;
    lastInput = now();
    if (press.moved || press.button !== 0) return;
    const [sx, sy] = local(e);
    const i = pick(sx, sy);
    if (i >= 0 && !nodes[i]!.id.startsWith("dev:")) options.onClick(nodes[i]!.id);
  }
  function onWheel(e: WheelEvent): void {
    e.preventDefault();
    lastInput = now();
    let delta = e.deltaY * (e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1);
    if (e.ctrlKey) delta *= 4;
    const factor = Math.exp(-delta * 0.0016);
    userMoved = true;
    tween = null;
    shots = [];
    if (dims === 2) {
      const [sx, sy] = local(e);
      const [wx, wy] = zoomAnchor !== null && zoomAnchor.sx === sx && zoomAnchor.sy === sy ? [zoomAnchor.wx, zoomAnchor.wy] : toWorld(sx, sy);
      zoomTarget = clampZoom(zoomTarget * factor);
      zoomAnchor = { sx, sy, wx, wy };
    } else {
      zoomTarget = Math.max(clampZoom(zoomTarget * factor), Math.min(0.8 * fitView().zoom, zoomTarget));
    }
    kick(0.3);
  }
  function onDoubleClick(e: MouseEvent): void {
    if (dims !== 3) return;
    const [sx, sy] = local(e);
    if (pick(sx, sy) >= 0) return;
    userMoved = false;
    moveTo(fitView(), 0.6);
  }
  const onContext = (e: Event) => {
    if (dims === 3) e.preventDefault();
  };
  const onLeave = () => {
    pointer = null;
    setHover(-1);
  };
  canvas.addEventListener("pointerdown", onPointerDown);
  canvas.addEventListener("pointermove", onPointerMove);
  canvas.addEventListener("pointerup", onPointerUp);
  canvas.addEventListener("pointerleave", onLeave);
  canvas.addEventListener("wheel", onWheel, { passive: false });
  canvas.addEventListener("dblclick", onDoubleClick);
  canvas.addEventListener("contextmenu", onContext);
  labelCanvas.style.pointerEvents = "none";

  function applyVisibility(initial: boolean): void {
    const t = now();
    let changed = false;
    for (let i = 0; i < nodes.length; i += 1) {
      const v = style?.nodes.get(nodes[i]!.id)?.visible === false ? 0 : 1;
      if (visible[i] !== v) {
        visible[i] = v;
        visibleAt[i] = initial ? -1e9 : t;
        changed = true;
      }
    }
    if (changed) {
      gridStale = true;
      kick(0.3);
    }
  }

  function sameGraph(next: GraphNode[], edges: GraphEdge[]): boolean {
    if (next.length !== nodes.length) return false;
    for (let i = 0; i < next.length; i += 1) {
      const a = next[i]!;
      const b = nodes[i]!;
      if (a.id !== b.id || a.title !== b.title || a.folder !== b.folder || a.degree !== b.degree || a.tags.join("\n") !== b.tags.join("\n")) return false;
    }
    const nextPairs = linkPairs(ids, edges);
    return nextPairs.length === pairs.length && nextPairs.every((v, k) => v === pairs[k]);
  }

  let edgesRef: GraphEdge[] = [];

  const api: GraphRenderer = {
    setGraph(next, edges) {
      if (nodes.length > 0 && sameGraph(next, edges)) {
        nodes = next;
        edgesRef = edges;
        kick();
        return;
      }
      const t = now();
      const firstGraph = nodes.length === 0;
      const old = ids;
      const oldPos = target ?? pos;
      const oldBirths = births;
      const oldVisible = visible;
      const oldVisibleAt = visibleAt;
      nodes = next;
      edgesRef = edges;
      labelMotion.clear();
      ids = new Map(next.map((node, i) => [node.id, i]));
      pairs = linkPairs(ids, edges);
      const n = next.length;
      pos = new Float32Array(n * 3);
      target = null;
      glide = null;
      sizes = Float32Array.from(next, (node) => nodeSize(node.degree));
      births = new Float64Array(n);
      visible = new Uint8Array(n);
      visibleAt = new Float64Array(n).fill(-1e9);
      hoverAmount = new Float32Array(n);
      tint = new Float32Array(n * 3);
      const placed = new Uint8Array(n);
      const pinned = new Uint8Array(n);
      // Read when the first graph arrives: a run that finished meanwhile has saved its layout.
      const savedLayout = !fitted && options.layoutKey !== null ? readLayout(options.layoutKey, dims) : null;
      const useSaved = savedLayout !== null;
      const savedGroup = options.layoutKey !== null ? readLayoutGroup(options.layoutKey) : null;
      const currentGroup = style?.groupMode ?? "none";
      next.forEach((node, i) => {
        const j = old.get(node.id);
        if (j !== undefined) {
          for (let d = 0; d < 3; d += 1) pos[i * 3 + d] = oldPos[j * 3 + d]!;
          births[i] = oldBirths[j]!;
          visible[i] = oldVisible[j]!;
          visibleAt[i] = oldVisibleAt[j]!;
          placed[i] = 1;
          pinned[i] = 1;
          return;
        }
        const saved = useSaved ? savedLayout!.get(node.id) : undefined;
        if (saved !== undefined) {
          for (let d = 0; d < dims; d += 1) pos[i * 3 + d] = saved[d]!;
          placed[i] = 1;
          if (savedGroup === currentGroup) pinned[i] = 1;
        }
      });
      const layoutPos = new Float32Array(n * dims);
      for (let i = 0; i < n; i += 1) for (let d = 0; d < dims; d += 1) layoutPos[i * dims + d] = pos[i * 3 + d]!;
      placeNodes(next, pairs, dims, layoutPos, placed, random);
      for (let i = 0; i < n; i += 1) for (let d = 0; d < dims; d += 1) pos[i * 3 + d] = layoutPos[i * dims + d]!;
      // Births: the first graph grows in group by group; later graphs grow their new nodes.
      const animate = style?.animate !== false;
      if (firstGraph) {
        if (animate) {
          pendingBirths = growthPlan(next, pairs, random);
          births.fill(1e9);
        } else births.fill(-1e9);
      } else {
        let k = 0;
        next.forEach((node, i) => {
          if (old.has(node.id)) return;
          births[i] = animate ? t + 0.25 + Math.min(k * 0.03, 1.2) : -1e9;
          k += 1;
        });
      }
      applyVisibility(firstGraph);
      for (let i = 0; i < n; i += 1) if (old.get(next[i]!.id) === undefined) visible[i] = style?.nodes.get(next[i]!.id)?.visible === false ? 0 : 1;
      gridStale = true;
      if (active >= 0) active = -1;
      lastGroupKey = groupKeys().key;
      if (pinned.some((p) => p === 0)) startLayout(pinned, 1, false);
      else {
        leaveLayout?.();
        leaveLayout = null;
        layoutRunning = false;
        layoutDone = true;
      }
      if (!fitted && n > 0) {
        fitted = true;
        resize();
        const fit = fitView();
        if (dims === 3 && animate) {
          Object.assign(view, { ...fit, zoom: fit.zoom * 0.3, yaw: fit.yaw - 1.3, pitch: Math.min(1.5, fit.pitch + 0.55) });
          zoomTarget = view.zoom;
          moveTo(fit, 3.2);
        } else moveTo(fit, 0);
      }
      kick(2.5);
    },
    setStyle(next) {
      const before = lastGroupKey;
      style = next;
      applyVisibility(false);
      if (nodes.length > 0) {
        const { key } = groupKeys();
        if (key !== before) {
          lastGroupKey = key;
          if (next.animate) beginGlide();
          startLayout(new Uint8Array(nodes.length), 0.6, next.animate);
        }
      }
      kick(0.3);
    },
    setTheme(next) {
      theme = next;
      renderer.setClearColor(CLEAR[next], 1);
      kick();
    },
    setLayers(next) {
      layers = next;
      kick();
    },
    setQuality(next) {
      quality = next;
      kick();
    },
    setActive(id) {
      const i = id === null ? -1 : (ids.get(id) ?? -1);
      if (i === active) return;
      previousActive = active;
      active = i;
      activeSince = now();
      if (i >= 0 && litState === "rest") {
        const [sx, sy, scale] = toScreen(pos[i * 3]!, pos[i * 3 + 1]!, pos[i * 3 + 2]!);
        const edge = sx < 24 || sy < 24 || sx > width - 24 || sy > height - 24 || scale <= 0;
        if (edge) {
          if (dims === 2) moveTo({ ...view, cx: pos[i * 3]!, cy: pos[i * 3 + 1]! }, 0.6);
          else moveTo({ ...view, yaw: Math.atan2(pos[i * 3]! - view.cx, pos[i * 3 + 2]! - view.cz) }, 0.8);
        }
      }
      kick(0.7);
    },
    highlight(id) {
      highlighted = id === null ? -1 : (ids.get(id) ?? -1);
      kick(0.3);
    },
    play(steps: TraceStep[], opts: PlayOptions) {
      if (nodes.length === 0) return;
      const t = now();
      const instant = opts.reducedMotion;
      const threeShot = dims === 3 && style?.animate !== false && !instant;
      const ignite = instant ? t : t + (threeShot ? 1 : 0.55);
      const lengths: number[] = [];
      for (let k = 0; k + 1 < pairs.length && k < 4000; k += 2) {
        const a = pairs[k]! * 3;
        const b = pairs[k + 1]! * 3;
        lengths.push(Math.hypot(pos[a]! - pos[b]!, pos[a + 1]! - pos[b + 1]!, pos[a + 2]! - pos[b + 2]!));
      }
      const distance = (a: number, b: number) => Math.hypot(pos[a * 3]! - pos[b * 3]!, pos[a * 3 + 1]! - pos[b * 3 + 1]!, pos[a * 3 + 2]! - pos[b * 3 + 2]!);
      const keep = opts.extend && trace !== null && litState === "lit" ? trace.arrivals : new Map();
      const plan = planTrace(steps, ids, shown, distance, median(lengths), ignite, instant, keep);
      if (plan === null) return;
      if (opts.extend && trace !== null && litState === "lit") plan.sparks = [...trace.sparks, ...plan.sparks];
      trace = plan;
      litState = "lit";
      // Fly to the lit notes.
      const b = bounds(plan.arrivals.keys());
      if (b !== null) {
        // The lit notes are framed no closer than 1.8 x the zoom before, nor beyond 3.
        const closest = clampZoom(Math.min(1.8 * view.zoom, 3));
        if (dims === 2) {
          const zoom = clampZoom(Math.min((0.7 * width) / (b.x1 - b.x0 + 40), (0.36 * height) / (b.y1 - b.y0 + 40), closest));
          const cy = (b.y0 + b.y1) / 2 - (0.24 * height) / zoom;
          moveTo({ ...view, cx: (b.x0 + b.x1) / 2, cy, zoom }, instant ? 0 : 0.9);
        } else if (!threeShot) {
          const o = plan.origin * 3;
          const yaw = Math.atan2(pos[o]! - b.cx, pos[o + 2]! - b.cz) + 0.35;
          moveTo(framedLit([...plan.arrivals.keys()], yaw, view.pitch, closest), instant ? 0 : 0.9);
        } else {
          // The shot: turn to face the origin and close in on it while the first sparks start,
          // then pull back to frame every lit note, turning a little further.
          const o = plan.origin * 3;
          const yaw = Math.atan2(pos[o]! - b.cx, pos[o + 2]! - b.cz);
          const near = clampZoom(Math.min(Math.max(Math.min(width, height) / (12 * median(lengths) + 60), view.zoom * 1.2), view.zoom * 4));
          moveTo({ ...view, cx: pos[o]!, cy: pos[o + 1]!, cz: pos[o + 2]!, zoom: near, yaw }, ignite - t);
          const lit = [...plan.arrivals.keys()];
          shots = [{ at: ignite + 0.2, duration: 1.6, to: () => framedLit(lit, yaw + 0.35, view.pitch, closest) }];
        }
      }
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
      if (frameRequest !== 0) cancelAnimationFrame(frameRequest);
      if (probeRequest !== 0) cancelAnimationFrame(probeRequest);
      clearTimeout(orbitTimer);
      clearTimeout(wakeTimer);
      window.removeEventListener("focus", attention);
      window.removeEventListener("blur", attention);
      document.removeEventListener("visibilitychange", attention);
      leaveLayout?.();
      observer.disconnect();
      canvas.removeEventListener("pointerdown", onPointerDown);
      canvas.removeEventListener("pointermove", onPointerMove);
      canvas.removeEventListener("pointerup", onPointerUp);
      canvas.removeEventListener("pointerleave", onLeave);
      canvas.removeEventListener("wheel", onWheel);
      canvas.removeEventListener("dblclick", onDoubleClick);
      canvas.removeEventListener("contextmenu", onContext);
      for (const layer of allLayers) {
        layer.geometry.dispose();
        layer.material.dispose();
      }
      composer?.dispose();
      renderer.dispose();
      canvas.remove();
      labelCanvas.remove();
    },
    probe() {
      const t = now();
      applyCamera();
      return {
        frames,
        idle: frameRequest === 0 && !layoutRunning,
        orbiting: orbitRate !== 0,
        slices,
        zoom: view.zoom,
        camera: { x: view.cx, y: view.cy, z: view.cz, yaw: view.yaw, pitch: view.pitch },
        layoutDone,
        // Computed when read: tests that poll for a few figures would otherwise pay for every node.
        get nodes() {
          return nodes.map((node, i) => {
            const [x, y] = toScreen(pos[i * 3]!, pos[i * 3 + 1]!, pos[i * 3 + 2]!);
            const a = trace?.arrivals.get(i);
            return {
              id: node.id,
              x,
              y,
              visible: shown(i),
              alpha: visAmount(i, t),
              lit: a !== undefined && t >= a.at && litState !== "rest" ? a.strength : 0,
              scale: growth(t - births[i]!),
            };
          });
        },
        labels: [...labelList],
        get linksShown() {
          return pairs.reduce((count, _, k) => (k % 2 === 0 && shown(pairs[k]!) && shown(pairs[k + 1]!) ? count + 1 : count), 0);
        },
        sparks: litState === "rest" ? [] : (trace?.sparks.map((s) => ({ from: nodes[s.from]?.id ?? null, to: nodes[s.to]!.id, leap: s.leap })) ?? []),
        toScreen: (x, y, z = 0) => {
          const [sx, sy] = toScreen(x, y, z);
          return [sx, sy];
        },
        toWorld,
        layout: () => nodes.map((node, i) => [node.id, pos[i * 3]!, pos[i * 3 + 1]!] as const),
        painted() {
          renderer.render(scene, camera);
          const gl = renderer.getContext();
          const w = gl.drawingBufferWidth;
          const h = gl.drawingBufferHeight;
          const pixels = new Uint8Array(w * h * 4);
          gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
          const clear = new THREE.Color(CLEAR[theme]);
          const cr = Math.round(clear.r * 255);
          const cg = Math.round(clear.g * 255);
          const cb = Math.round(clear.b * 255);
          let count = 0;
          for (let k = 0; k < pixels.length; k += 4) {
            if (Math.abs(pixels[k]! - cr) + Math.abs(pixels[k + 1]! - cg) + Math.abs(pixels[k + 2]! - cb) > 6) count += 1;
          }
          return count;
        },
      };
    },
  };
  void edgesRef;
  void tint;
  renderer.setClearColor(CLEAR.dark, 1);
  resize();
  // Shaders compile in the background before the first frame, so the page stays responsive and
  // the growth that the first graph starts is not lost to them.
  for (const layer of allLayers) layer.commit(0);
  renderer.compileAsync(scene, camera).then(
    () => {
      compiled = true;
      kick();
    },
    () => {
      compiled = true;
      kick();
    },
  );
  return api;
}
