import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { openPage, type OpenedPage, type OpenOptions } from "./fixtures/page";
import type { RendererProbe } from "../src/graph/renderers/common";

const SHOTS = fileURLToPath(new URL("../../../build/screenshots/", import.meta.url));
mkdirSync(SHOTS, { recursive: true });

let opened: OpenedPage | null = null;

afterEach(async () => {
  const problems = opened?.problems ?? [];
  await opened?.close();
  opened = null;
  expect(problems).toEqual([]);
});

type Probe = Omit<RendererProbe, "toScreen" | "toWorld" | "painted" | "layout">;

async function demo(options: OpenOptions = {}): Promise<Page> {
  opened = await openPage({ path: "/?nodes=300", ...options });
  opened.page.setDefaultTimeout(20_000);
  await opened.page.getByTestId("file-list").waitFor();
  return opened.page;
}

function probe(page: Page, name = "home"): Promise<Probe | null> {
  return page.evaluate((n) => {
    const p = (window as unknown as { __graphProbe?: { get(n: string): RendererProbe | null } }).__graphProbe?.get(n) ?? null;
    if (p === null) return null;
    const { toScreen: _a, toWorld: _b, painted: _c, layout: _d, ...rest } = p;
    return rest;
  }, name);
}

async function settled(page: Page, name = "home"): Promise<Probe> {
  await expect.poll(async () => (await probe(page, name))?.layoutDone, { timeout: 60_000 }).toBe(true);
  // Frames stop once nothing moves: idle on two looks a little apart, with the same frame count.
  for (;;) {
    const a = await probe(page, name);
    await page.waitForTimeout(250);
    const b = (await probe(page, name))!;
    if (a?.idle === true && b.idle && a.frames === b.frames) return b;
  }
}

type Hooked = Window & {
  __graphProbe: { get(n: string): RendererProbe };
  __graphSignal(signal: unknown): void;
};

async function canvasBox(page: Page, name = "home") {
  const box = await page.locator(`[data-graph="${name}"]`).boundingBox();
  if (box === null) throw new Error("no graph");
  return box;
}

async function tabs(page: Page): Promise<string[]> {
  return page.locator(".tab-title").allTextContents();
}

const wide = (id: string, title = id, folder = "user", degree = 1) => ({ id, title, path: `${id}.md`, folder, status: null, degree, tags: [] });

async function openHome(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Open the graph", exact: true }).click();
  await page.getByTestId("graph-home").waitFor();
}

const shot = (page: Page, name: string) => page.screenshot({ path: `${SHOTS}${name}.png` });

describe("the graph home", { timeout: 120_000 }, () => {
  test("draws the demo graph; a click opens the node's note, a drag across one opens nothing", async () => {
    const page = await demo();
    expect(await page.evaluate(() => !!document.createElement("canvas").getContext("webgl2"))).toBe(true);
    await openHome(page);
    const p = await settled(page);
    expect(p.nodes.length).toBeGreaterThanOrEqual(300);
    const painted = await page.evaluate(() => (window as unknown as Hooked).__graphProbe.get("home").painted!());
    expect(painted).toBeGreaterThan(1000);
    await shot(page, "graph-home-dark");

    const box = await canvasBox(page);
    const inside = p.nodes.filter((n) => n.visible && n.x > 40 && n.y > 40 && n.x < box.width - 40 && n.y < box.height - 40 && /^n\d+$/.test(n.id));
    const target = inside[0]!;
    const before = await tabs(page);
    await page.mouse.move(box.x + target.x, box.y + target.y);
    await page.mouse.down();
    await page.mouse.move(box.x + target.x + 20, box.y + target.y, { steps: 5 });
    await page.mouse.up();
    expect(await tabs(page)).toEqual(before);

    const after = (await probe(page))!.nodes.find((n) => n.id === target.id)!;
    await page.mouse.click(box.x + after.x, box.y + after.y);
    await expect.poll(() => tabs(page)).toContain(target.id.slice(1));
  });

  test("wheel zoom keeps the point under the pointer for pixel, line and page deltas and stops at 0.02 and 12", async () => {
    const page = await demo();
    await openHome(page);
    await settled(page);
    const box = await canvasBox(page);
    const wheel = (deltaY: number, deltaMode: number, x: number, y: number) =>
      page.evaluate(
        ([deltaY, deltaMode, x, y]) => {
          const canvas = document.querySelector('[data-graph="home"] canvas')!;
          const rect = canvas.getBoundingClientRect();
          canvas.dispatchEvent(new WheelEvent("wheel", { deltaY, deltaMode, clientX: rect.left + x, clientY: rect.top + y, bubbles: true, cancelable: true }));
        },
        [deltaY, deltaMode, x, y] as const,
      );
    for (const [deltaY, deltaMode, x, y] of [
      [-120, 0, 300, 200],
      [-3, 1, 500, 420],
      [1, 2, 250, 500],
    ] as const) {
      const world = await page.evaluate(([x, y]) => (window as unknown as Hooked).__graphProbe.get("home").toWorld(x, y), [x, y] as const);
      const zoom = (await probe(page))!.zoom;
      await wheel(deltaY, deltaMode, x, y);
      const after = await settled(page);
      expect(Math.abs(Math.log(after.zoom / zoom))).toBeGreaterThan(0.05);
      const [sx, sy] = await page.evaluate(([wx, wy]) => (window as unknown as Hooked).__graphProbe.get("home").toScreen(wx, wy), world);
      expect(Math.abs(sx - x)).toBeLessThan(1);
      expect(Math.abs(sy - y)).toBeLessThan(1);
    }
    for (let k = 0; k < 12; k += 1) await wheel(-5, 2, box.width / 2, box.height / 2);
    expect((await settled(page)).zoom).toBeCloseTo(12, 6);
    for (let k = 0; k < 12; k += 1) await wheel(5, 2, box.width / 2, box.height / 2);
    expect((await settled(page)).zoom).toBeCloseTo(0.02, 6);
  });

  test("the idle orbit turns at a low frame rate and stops while the window has no focus", async () => {
    const page = await demo({ path: "/?nodes=60", storage: { "quorvane.graphSettings.v2": JSON.stringify({ view: "3d", idleOrbit: true }) } });
    await page.mouse.move(2, 400);
    await openHome(page);
    await expect.poll(async () => (await probe(page))?.layoutDone, { timeout: 60_000 }).toBe(true);
    const p = () => probe(page).then((x) => x!);
    const turningNow = async () => {
      const a = await p();
      await page.waitForTimeout(400);
      return (await p()).camera.yaw !== a.camera.yaw;
    };
    await expect.poll(turningNow, { timeout: 30_000 }).toBe(true);
    // Past the easing in, the orbit alone draws: about 15 frames a second, not the display's rate.
    await page.waitForTimeout(3000);
    const rate = async () => {
      const a = await p();
      const t0 = Date.now();
      await page.waitForTimeout(2000);
      const b = await p();
      return { fps: (b.frames - a.frames) / ((Date.now() - t0) / 1000), turned: b.camera.yaw !== a.camera.yaw };
    };
    const turning = await rate();
    expect(turning.turned).toBe(true);
    expect(turning.fps).toBeGreaterThan(3);
    expect(turning.fps).toBeLessThan(20);

    // Without the focus (another window took it), nothing is drawn.
    await page.evaluate(() => {
      Document.prototype.hasFocus = () => false;
      window.dispatchEvent(new Event("blur"));
    });
    await page.waitForTimeout(1000);
    const resting = await rate();
    expect(resting.fps).toBe(0);
    expect(resting.turned).toBe(false);

    await page.evaluate(() => {
      Document.prototype.hasFocus = () => true;
      window.dispatchEvent(new Event("focus"));
    });
    await expect.poll(turningNow, { timeout: 10_000 }).toBe(true);
  });

  test("in 3-D a double click on empty space frames the graph again", async () => {
    const page = await demo({ storage: { "quorvane.graphSettings.v2": JSON.stringify({ view: "3d", idleOrbit: false }) } });
    await openHome(page);
    const framed = await settled(page);
    const box = await canvasBox(page);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let k = 0; k < 2; k += 1) await page.mouse.wheel(0, -300);
    const zoomed = await settled(page);
    expect(zoomed.zoom).toBeGreaterThan(framed.zoom * 1.5);
    await shot(page, "graph-3d-dark");
    // Empty space: of a few points near the edges, the one furthest from every note.
    const spots = [6, box.width / 2, box.width - 6].flatMap((x) => [6, box.height - 6].map((y) => [x, y] as const));
    const clearance = ([x, y]: readonly [number, number]) => Math.min(...zoomed.nodes.map((n) => Math.hypot(n.x - x, n.y - y)));
    const [ex, ey] = spots.reduce((a, b) => (clearance(a) >= clearance(b) ? a : b));
    expect(clearance([ex, ey])).toBeGreaterThan(30);
    await page.mouse.dblclick(box.x + ex, box.y + ey);
    const again = await settled(page);
    // Framed again: back out to the whole graph (the layout has spread since the first fit).
    expect(again.zoom).toBeLessThan(zoomed.zoom / 1.3);
    expect(again.zoom / framed.zoom).toBeGreaterThan(0.6);
    expect(again.zoom / framed.zoom).toBeLessThan(1.4);
  });

  test("a finished run saves its layout once; after a reload the nodes keep their places and nothing redraws", async () => {
    const page = await demo({
      storage: { "quorvane.layout.v1": "{}", "quorvane.layout.v2": "{}", "quorvane.layout.3d.v1": "{}" },
    });
    await page.evaluate(() => {
      const w = window as unknown as { __layoutWrites: number };
      w.__layoutWrites = 0;
      const set = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key: string, value: string) {
        if (key === "quorvane.layout.v3") w.__layoutWrites += 1;
        set.call(this, key, value);
      };
    });
    await openHome(page);
    const first = await settled(page);
    expect(await page.evaluate(() => ["quorvane.layout.v1", "quorvane.layout.v2", "quorvane.layout.3d.v1"].map((k) => localStorage.getItem(k)))).toEqual([null, null, null]);
    // The home and the sidebar share one run; only its first listener saves.
    await expect.poll(() => page.evaluate(() => (window as unknown as { __layoutWrites: number }).__layoutWrites)).toBe(1);
    await expect.poll(() => page.evaluate(() => localStorage.getItem("quorvane.layout.v3.group"))).toBe('"none"');
    const saved = JSON.parse((await page.evaluate(() => localStorage.getItem("quorvane.layout.v3")))!) as Record<string, number[]>;
    expect(Object.keys(saved)).toHaveLength(first.nodes.length);
    for (const [x, y] of Object.values(saved)) {
      expect(Math.abs(x! * 10 - Math.round(x! * 10))).toBeLessThan(1e-6);
      expect(Math.abs(y! * 10 - Math.round(y! * 10))).toBeLessThan(1e-6);
    }
    await page.waitForTimeout(800);
    expect((await probe(page))!.frames).toBe(first.frames);

    await page.reload();
    await page.getByTestId("graph-home").waitFor();
    await settled(page);
    const layout = await page.evaluate(() => (window as unknown as Hooked).__graphProbe.get("home").layout!());
    for (const [id, x, y] of layout) {
      expect(Math.abs(x - saved[id]![0]!)).toBeLessThan(1e-3);
      expect(Math.abs(y - saved[id]![1]!)).toBeLessThan(1e-3);
    }
  });

  test("light theme: both renderers side by side, a hovered note, and the active note in the sidebar", async () => {
    // The SVG side starts from the WebGL layout of a first visit, as in the developer's split view.
    const page = await demo({ colorScheme: "light" });
    await openHome(page);
    await settled(page);
    await page.evaluate(() => {
      localStorage.setItem("quorvane.devtools", "1");
      localStorage.setItem("quorvane.devtools.state.v1", JSON.stringify({ graphMode: "split" }));
    });
    await page.reload();
    await page.getByTestId("graph-home").waitFor();
    const p = await settled(page);
    await settled(page, "home-svg");
    const box = await canvasBox(page);
    const hub = [...p.nodes].filter((n) => /^n\d+$/.test(n.id) && n.visible && n.x > 80 && n.x < box.width - 80 && n.y > 80 && n.y < box.height - 80)[0]!;
    await page.mouse.move(box.x + hub.x, box.y + hub.y);
    await expect.poll(async () => (await probe(page))!.labels.length).toBeGreaterThan(0);
    await settled(page);
    await shot(page, "graph-split-light-hover");
    await page.mouse.click(box.x + hub.x, box.y + hub.y);
    await expect.poll(() => tabs(page)).toContain(hub.id.slice(1));
    await settled(page, "sidebar");
    await shot(page, "graph-sidebar-light-active");
  });
});

describe("regrouping", { timeout: 150_000 }, () => {
  test("grouping by type glides the notes to a new layout, which is saved with its mode", async () => {
    const page = await demo();
    await openHome(page);
    await settled(page);
    const before = new Map((await page.evaluate(() => (window as unknown as Hooked).__graphProbe.get("home").layout!())).map(([id, x, y]) => [id, [x, y]]));
    // The sidebar's button: its popover opens upwards and scrolls within the window.
    await page.getByRole("button", { name: "Graph settings" }).first().click();
    await page.getByRole("radiogroup", { name: "Group by" }).getByRole("radio", { name: "Type" }).click();
    await page.keyboard.press("Escape");
    // On their way: a good part of the notes leave their places (polled: a loaded machine may
    // draw the first frames of the glide late).
    const movedShare = async () => {
      const moving = await page.evaluate(() => (window as unknown as Hooked).__graphProbe.get("home").layout!());
      const moved = moving.filter(([id, x, y]) => Math.hypot(x - before.get(id)![0]!, y - before.get(id)![1]!) > 1).length;
      return moved / moving.length;
    };
    await expect.poll(movedShare, { timeout: 20_000 }).toBeGreaterThan(0.25);
    await expect.poll(() => page.evaluate(() => localStorage.getItem("quorvane.layout.v3.group")), { timeout: 60_000 }).toBe('"type"');
    await settled(page);
    await shot(page, "graph-grouped-dark");
  });
});

describe("traces and visibility", { timeout: 120_000 }, () => {
  const long = "A note whose title runs on for fifty characters ok";
  const graph = {
    nodes: [wide("o", "Origin", "memory", 3), wide("a", "Alpha"), wide("b", "Beta"), wide("c", "Gamma"), wide("l", long), wide("f1", "Fact one", "facts"), wide("f2", "Fact two", "facts")],
    edges: [
      { source: "o", target: "a" },
      { source: "o", target: "l" },
      { source: "o", target: "f1" },
      { source: "b", target: "c" },
    ],
  };

  async function fake(options: OpenOptions = {}): Promise<Page> {
    opened = await openPage({ bridge: { replies: { graph: { value: graph } } }, ...options });
    opened.page.setDefaultTimeout(20_000);
    await opened.page.getByTestId("empty-pane").waitFor();
    await openHome(opened.page);
    return opened.page;
  }

  test("with reduced motion an answer lights its notes at once; a step from an unlit note leaps from the origin", async () => {
    const page = await fake({ reducedMotion: true });
    await settled(page);
    await page.evaluate((title) => {
      (window as unknown as Hooked).__graphSignal({
        kind: "answer",
        extend: false,
        trace: [
          { from: null, to: "o", strength: 0.9, via: false },
          { from: "o", to: "a", strength: 0.6, via: false },
          { from: "o", to: "l", strength: 0.5, via: false },
          { from: "c", to: "b", strength: 0.4, via: false },
        ],
      });
      void title;
    }, long);
    const lit = await probe(page);
    expect(Object.fromEntries(lit!.nodes.filter((n) => n.lit > 0).map((n) => [n.id, n.lit]))).toEqual({ o: 0.9, a: 0.6, l: 0.5, b: 0.4 });
    expect(lit!.sparks).toEqual([
      { from: "o", to: "a", leap: false },
      { from: "o", to: "l", leap: false },
      { from: "o", to: "b", leap: true },
    ]);
    await expect.poll(async () => (await probe(page))!.labels).toContain(`${long.slice(0, 40)}…`);
    await shot(page, "graph-trace-dark");
    await page.evaluate(() => (window as unknown as Hooked).__graphSignal({ kind: "clear" }));
    await expect.poll(async () => (await probe(page))!.nodes.filter((n) => n.lit > 0)).toEqual([]);
  });

  test("a graph opened later shows the trace on record", async () => {
    const page = await fake({ reducedMotion: true });
    await settled(page);
    await page.evaluate(() => (window as unknown as Hooked).__graphSignal({ kind: "answer", extend: false, trace: [{ from: null, to: "a", strength: 0.7, via: false }] }));
    await page.locator(".tab", { hasText: "Graph" }).getByRole("button", { name: /close/i }).click();
    await openHome(page);
    await expect.poll(async () => (await probe(page))?.nodes.find((n) => n.id === "a")?.lit).toBe(0.7);
  });

  test("a one-note graph grows in and is framed", async () => {
    opened = await openPage({ bridge: { replies: { graph: { value: { nodes: [wide("solo", "Solo")], edges: [] } } } } });
    const page = opened.page;
    await page.getByTestId("empty-pane").waitFor();
    await page.getByRole("button", { name: "Open the graph", exact: true }).click();
    // Sampled from the moment the node exists (frames may come slowly on a software renderer).
    const scales = await page.evaluate(async () => {
      const out: number[] = [];
      const start = performance.now();
      while (performance.now() - start < 4000) {
        await new Promise((r) => setTimeout(r, 15));
        const node = (window as unknown as Hooked).__graphProbe?.get("home")?.nodes[0];
        if (node !== undefined) out.push(node.scale);
        if (out.at(-1) === 1) break;
      }
      return out;
    });
    expect(scales[0]).toBeLessThan(1);
    expect(scales.at(-1)).toBe(1);
    const p = await settled(page);
    const box = await canvasBox(page);
    expect(p.nodes[0]!.scale).toBe(1);
    expect(Math.abs(p.nodes[0]!.x - box.width / 2)).toBeLessThan(2);
    expect(Math.abs(p.nodes[0]!.y - box.height / 2)).toBeLessThan(2);
  });

  test("hiding a type fades its notes out over 0.25 s while the counts stay", async () => {
    // The page clock makes the fade's timing exact however slowly frames come.
    const page = await fake({ clock: true });
    await settled(page);
    await page.getByRole("button", { name: "Graph settings" }).first().click();
    const row = page.locator('.graph-popover li[data-type="fact"]');
    await expect.poll(() => row.locator(".graph-row-count").textContent()).toBe("2");
    expect((await probe(page))!.linksShown).toBe(4);
    await page.clock.pauseAt(Date.now() + 5000);
    await row.getByRole("button", { name: "Hide" }).click();
    await expect.poll(() => row.getAttribute("class")).toBe("hidden");
    const alpha = async () => (await probe(page))!.nodes.filter((n) => n.id.startsWith("f")).map((n) => n.alpha);
    const start = await alpha();
    expect(start[0]).toBeGreaterThan(0.9);
    // The one link of a fact (o to f1) goes with it.
    expect((await probe(page))!.linksShown).toBe(3);
    await page.clock.runFor(125);
    const [mid] = await alpha();
    expect(mid).toBeGreaterThan(0.35);
    expect(mid).toBeLessThan(0.65);
    await page.clock.runFor(140);
    expect(await alpha()).toEqual([0, 0]);
    expect((await probe(page))!.nodes.find((n) => n.id === "o")!.alpha).toBe(1);
    await expect.poll(() => row.locator(".graph-row-count").textContent()).toBe("2");
  });

  test("the settings popover colours tags and returns them to their own colour", async () => {
    opened = await openPage({
      bridge: { replies: { graph: { value: { nodes: [{ ...wide("p"), tags: ["project/atlas"] }, { ...wide("q"), tags: ["a"] }], edges: [] } } } },
      storage: { "quorvane.graphSettings.v2": JSON.stringify({ colorBy: "tag", tagColors: { "project/atlas": "blue" } }) },
    });
    const page = opened.page;
    await page.getByTestId("empty-pane").waitFor();
    await openHome(page);
    await page.getByRole("button", { name: "Graph settings" }).first().click();
    const row = page.locator('.graph-popover li[data-tag="project/atlas"]');
    const colour = () => row.locator(".graph-row-name").evaluate((e) => getComputedStyle(e).color);
    const blue = await colour();
    await shot(page, "graph-settings-dark");
    await row.getByRole("button", { name: "Back to the tag's own color" }).click();
    await expect.poll(colour).not.toBe(blue);
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("quorvane.graphSettings.v2")!).tagColors)).toEqual({});
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".graph-popover").count()).toBe(0);
  });
});

describe("the SVG renderer", { timeout: 120_000 }, () => {
  test("side by side, with one circle per visible node, dragging, no double-click zoom and seeding from the WebGL layout", async () => {
    // A first visit lays the graph out with WebGL and saves it.
    const page = await demo();
    await openHome(page);
    await settled(page);
    const webgl = JSON.parse((await page.evaluate(() => localStorage.getItem("quorvane.layout.v3")))!) as Record<string, number[]>;
    await page.evaluate(() => {
      localStorage.setItem("quorvane.devtools", "1");
      localStorage.setItem("quorvane.devtools.state.v1", JSON.stringify({ graphMode: "split" }));
      localStorage.removeItem("quorvane.layout.d3.v1");
    });
    await page.reload();
    await page.getByTestId("graph-home").waitFor();
    await expect.poll(() => page.locator(".graph-caption").allTextContents()).toEqual(["WebGL · three.js", "D3 · SVG"]);
    const svg = await settled(page, "home-svg");
    const layout = await page.evaluate(() => (window as unknown as Hooked).__graphProbe.get("home-svg").layout!());
    for (const [id, x, y] of layout) {
      expect(x).toBeCloseTo(webgl[id]![0]!, 3);
      expect(y).toBeCloseTo(-webgl[id]![1]!, 3);
    }
    const circles = await page.locator('[data-graph="home-svg"] circle[data-id]').evaluateAll((all) => all.filter((c) => (c as SVGElement).style.display !== "none").length);
    expect(circles).toBe(svg.nodes.filter((n) => n.visible).length);
    await settled(page, "home");
    await shot(page, "graph-split-dark");

    const box = await canvasBox(page, "home-svg");
    await page.mouse.dblclick(box.x + 8, box.y + box.height - 8);
    await page.waitForTimeout(400);
    expect((await probe(page, "home-svg"))!.zoom).toBeCloseTo(svg.zoom, 6);

    const node = svg.nodes.find((n) => n.visible && n.x > 100 && n.y > 100 && n.x < box.width - 100 && n.y < box.height - 100)!;
    await page.mouse.move(box.x + node.x, box.y + node.y);
    await page.mouse.down();
    await page.mouse.move(box.x + node.x + 40, box.y + node.y + 30, { steps: 8 });
    await page.waitForTimeout(100);
    const held = (await probe(page, "home-svg"))!.nodes.find((n) => n.id === node.id)!;
    expect(Math.abs(held.x - (node.x + 40))).toBeLessThan(1.5);
    expect(Math.abs(held.y - (node.y + 30))).toBeLessThan(1.5);
    expect(held.pinned).toBe(true);
    await page.mouse.up();
    expect((await probe(page, "home-svg"))!.nodes.find((n) => n.id === node.id)!.pinned).toBe(false);

    // A lit trace: lit notes in amber with the glow filter on the dark theme, the rest dimmed.
    const others = svg.nodes.filter((n) => n.visible && n.id !== node.id).slice(0, 4);
    await page.evaluate(
      ([origin, rest]) =>
        (window as unknown as Hooked).__graphSignal({
          kind: "answer",
          extend: false,
          trace: [{ from: null, to: origin, strength: 0.9, via: false }, ...rest.map((to) => ({ from: origin, to, strength: 0.6, via: false }))],
        }),
      [node.id, others.map((n) => n.id)] as const,
    );
    const lit = page.locator(`[data-graph="home-svg"] circle[data-id="${node.id}"]`);
    await expect.poll(() => lit.getAttribute("fill")).toBe("#ffd54a");
    await expect.poll(() => lit.getAttribute("filter")).toMatch(/^url\(#glow-/);
    await page.waitForTimeout(2500);
    const dim = await page.locator(`[data-graph="home-svg"] circle[data-id]:not([fill="#ffd54a"])`).first().getAttribute("fill-opacity");
    expect(Number(dim)).toBeCloseTo(0.16, 6);
    await shot(page, "graph-split-trace-dark");
  });
});

describe("the graph in 3-D and on the light theme", { timeout: 150_000 }, () => {
  test("the light theme draws the home in 2-D and 3-D", async () => {
    for (const view of ["2d", "3d"] as const) {
      const page = await demo({ colorScheme: "light", storage: { "quorvane.graphSettings.v2": JSON.stringify({ view, idleOrbit: false }) } });
      await openHome(page);
      await settled(page);
      const painted = await page.evaluate(() => (window as unknown as Hooked).__graphProbe.get("home").painted!());
      expect(painted).toBeGreaterThan(1000);
      await shot(page, `graph-home-${view}-light`);
      await opened!.close();
      opened = null;
    }
  });

  test("a 3-D answer first closes in on its origin, then frames every lit note in the upper band", async () => {
    const page = await demo({ clock: true, storage: { "quorvane.graphSettings.v2": JSON.stringify({ view: "3d", idleOrbit: false }) } });
    await openHome(page);
    const p = await settled(page);
    const box = await canvasBox(page);
    // The origin and the notes nearest it on screen.
    const real = p.nodes.filter((n) => n.visible && /^n\d+$/.test(n.id));
    const origin = real.reduce((a, b) => (Math.hypot(a.x - box.width / 2, a.y - box.height / 2) < Math.hypot(b.x - box.width / 2, b.y - box.height / 2) ? a : b));
    const near = real
      .filter((n) => n.id !== origin.id)
      .sort((a, b) => Math.hypot(a.x - origin.x, a.y - origin.y) - Math.hypot(b.x - origin.x, b.y - origin.y))
      .slice(0, 8);
    const trace = [{ from: null, to: origin.id, strength: 0.95, via: false }, ...near.map((n, k) => ({ from: origin.id, to: n.id, strength: 0.8 - k * 0.05, via: false }))];
    const yaw0 = p.camera.yaw;
    await page.clock.pauseAt(Date.now() + 5000);
    await page.evaluate((t) => (window as unknown as Hooked).__graphSignal({ kind: "answer", extend: false, trace: t }), trace);
    // As the origin ignites (1 s), the camera looks straight at it from close by.
    await page.clock.runFor(1100);
    const closeIn = (await probe(page))!;
    const o = closeIn.nodes.find((n) => n.id === origin.id)!;
    expect(Math.abs(o.x - box.width / 2)).toBeLessThan(2);
    expect(Math.abs(o.y - box.height / 2)).toBeLessThan(2);
    expect(closeIn.zoom).toBeGreaterThan(p.zoom);
    // Then it pulls back, turned 0.35 further, with every lit note 48px inside the sides and
    // between 40px from the top and 66 % of the height.
    await page.clock.runFor(2500);
    const framed = (await probe(page))!;
    expect(framed.camera.yaw - closeIn.camera.yaw).toBeCloseTo(0.35, 3);
    expect(closeIn.camera.yaw).not.toBeCloseTo(yaw0, 3);
    for (const id of [origin.id, ...near.map((n) => n.id)]) {
      const n = framed.nodes.find((x) => x.id === id)!;
      expect(n.x).toBeGreaterThanOrEqual(47);
      expect(n.x).toBeLessThanOrEqual(box.width - 47);
      expect(n.y).toBeGreaterThanOrEqual(39);
      expect(n.y).toBeLessThanOrEqual(box.height * 0.66 + 1);
    }
    expect(framed.nodes.filter((n) => n.lit > 0).length).toBe(near.length + 1);
    await page.clock.resume();
    await shot(page, "graph-trace-3d-dark");
  });
});

describe("the local graph", { timeout: 120_000 }, () => {
  test("its command opens it beside the note, showing the note's neighbourhood at the chosen depth", async () => {
    const page = await demo();
    await openHome(page);
    const p = await settled(page);
    const box = await canvasBox(page);
    const target = p.nodes.filter((n) => n.visible && /^n\d+$/.test(n.id) && n.x > 40 && n.y > 40 && n.x < box.width - 40 && n.y < box.height - 40)[0]!;
    await page.mouse.click(box.x + target.x, box.y + target.y);
    await expect.poll(() => tabs(page)).toContain(target.id.slice(1));
    await page.evaluate(() => (window as unknown as { __runCommand(id: string): boolean }).__runCommand("graph.local"));
    await expect.poll(() => tabs(page)).toContain("Local graph");
    await expect.poll(() => page.locator(".pane").count()).toBe(2);
    await expect.poll(async () => (await probe(page, "local"))?.nodes.map((n) => n.id)).toContain(target.id);
    const one = await settled(page, "local");
    expect(one.nodes.length).toBeGreaterThan(1);
    expect(one.nodes.length).toBeLessThan(p.nodes.length);
    await page.getByRole("slider", { name: "How many links away" }).fill("2");
    await expect.poll(async () => (await probe(page, "local"))!.nodes.length).toBeGreaterThan(one.nodes.length);
    await expect.poll(() => page.locator(".graph-local-depth").textContent()).toBe("2 links away");
    await expect.poll(() => page.evaluate(() => localStorage.getItem("quorvane.localGraph.depth.v1"))).toBe("2");
    await settled(page, "local");
    await shot(page, "graph-local-dark");
  });
});

describe("a graph that arrives while its tab is hidden", { timeout: 150_000 }, () => {
  // The Graph tab restored behind a note: its renderer receives the graph at zero size.
  const behindANote = JSON.stringify({
    v: 2,
    recent: ["g1"],
    root: { type: "group", id: "g1", tabs: [{ kind: "graph" }, { kind: "note", path: "Reading list.md" }], active: 1 },
  });

  /** Shows the Graph tab and checks the graph fills it: the nodes span most of its width or height, about its middle. */
  async function showAndCheckFilled(page: Page, least: number): Promise<void> {
    const name = "home";
    await page.locator(".tab", { has: page.locator(".tab-title", { hasText: /^Graph$/ }) }).click();
    const p = await settled(page, name);
    const box = await canvasBox(page, name);
    const shown = p.nodes.filter((n) => n.visible);
    const span = (k: "x" | "y") => Math.max(...shown.map((n) => n[k])) - Math.min(...shown.map((n) => n[k]));
    expect(shown.length).toBeGreaterThanOrEqual(least);
    const middle = (k: "x" | "y") => (Math.max(...shown.map((n) => n[k])) + Math.min(...shown.map((n) => n[k]))) / 2;
    expect(Math.max(span("x") / box.width, span("y") / box.height)).toBeGreaterThan(0.5);
    expect(Math.abs(middle("x") / box.width - 0.5)).toBeLessThan(0.2);
    expect(Math.abs(middle("y") / box.height - 0.5)).toBeLessThan(0.2);
  }

  test("WebGL: restored behind a note at start-up, and made again in 3-D while behind it, it fills the tab once shown", async () => {
    // Without the idle orbit, so the 3-D view comes to rest.
    const page = await demo({ storage: { "quorvane.workspace.v1": behindANote, "quorvane.graphSettings.v2": JSON.stringify({ idleOrbit: false }) } });
    // Laid out while hidden, so no layout step frames it once shown.
    await settled(page);
    expect(await page.getByTestId("graph-home").isVisible()).toBe(false);
    await showAndCheckFilled(page, 300);

    await page.locator(".tab", { hasText: "Reading list" }).click();
    const settingsButton = page.getByTestId("sidebar-graph").getByRole("button", { name: "Graph settings" });
    await settingsButton.click();
    await page.getByRole("dialog", { name: "Graph settings" }).getByRole("radio", { name: "3D" }).click();
    // Closed by its button: Escape would bring the graph to the front.
    await settingsButton.click();
    await settled(page);
    expect(await page.getByTestId("graph-home").isVisible()).toBe(false);
    await showAndCheckFilled(page, 300);
    await shot(page, "graph-hidden-then-shown-3d");
  });

  test("SVG: restored behind a note at start-up, it fills the tab once shown", async () => {
    // A small graph, so its simulation cools soon even where frames come slowly.
    const page = await demo({
      path: "/?nodes=40",
      storage: {
        "quorvane.workspace.v1": behindANote,
        "quorvane.devtools": "1",
        "quorvane.devtools.state.v1": JSON.stringify({ graphMode: "d3" }),
      },
    });
    await settled(page);
    expect(await page.getByTestId("graph-home").isVisible()).toBe(false);
    await showAndCheckFilled(page, 40);
  });
});
