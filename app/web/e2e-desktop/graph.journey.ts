// The graph home in the real program. The Graph tab stays mounted while another tab is in front,
// so its graph often arrives while it is hidden: notes made meanwhile, the page restored after a
// cortex switch, the renderer made again by a 2-D/3-D switch. Each time, once the tab is shown,
// every note must be drawn as a node of its own — read through the graph's test hook, which the
// page turns on in a driven window — and a click on a node opens its note.
import { createHash } from "node:crypto";
import { mkdtempSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import { By, Key, launch, waitFor, type Desktop } from "./fixtures/desktop";

let app: Desktop | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});

interface Drawn {
  nodes: Array<{ id: string; x: number; y: number; visible: boolean }>;
  zoom: number;
  layoutDone: boolean;
  idle: boolean;
  width: number;
  height: number;
}

/** The home graph as its renderer holds it: node screen points, the camera's zoom, the host's size. */
function drawn(desktop: Desktop): Promise<Drawn | null> {
  return desktop.run<Drawn | null>(`
    const p = window.__graphProbe?.get("home");
    const host = document.querySelector('[data-graph="home"]');
    if (!p || !host) return null;
    const box = host.getBoundingClientRect();
    return {
      nodes: p.nodes.map((n) => ({ id: n.id, x: n.x, y: n.y, visible: n.visible })),
      zoom: p.zoom, layoutDone: p.layoutDone, idle: p.idle, width: box.width, height: box.height,
    };`);
}

/** How many separate dots the nodes make on screen: points inside the view at least 6px apart. */
function separateDots(d: Drawn): number {
  const dots: Array<[number, number]> = [];
  for (const n of d.nodes) {
    if (!n.visible || n.x < 0 || n.y < 0 || n.x > d.width || n.y > d.height) continue;
    if (dots.every(([x, y]) => Math.hypot(x - n.x, y - n.y) >= 6)) dots.push([n.x, n.y]);
  }
  return dots.length;
}

/** The notes of a cortex on disk (Markdown files outside its hidden folders). */
function notesOnDisk(cortex: string): string[] {
  const out: string[] = [];
  const walk = (dir: string, prefix: string) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.name.startsWith(".")) continue;
      if (e.isDirectory()) walk(join(dir, e.name), `${prefix}${e.name}/`);
      else if (e.name.endsWith(".md")) out.push(`${prefix}${e.name}`);
    }
  };
  walk(cortex, "");
  return out.sort();
}

/** Shows the Graph tab and waits until its graph holds `count` nodes, each drawn apart. */
async function expectEveryNoteDrawn(desktop: Desktop, count: number, when: string): Promise<Drawn> {
  await graphTab(desktop).then((t) => t.click());
  await desktop.find('[data-graph="home"]');
  let last: Drawn | null = null;
  try {
    return await waitFor(
      `${count} separate nodes ${when}`,
      async () => {
        last = await drawn(desktop);
        return last !== null && last.width > 0 && last.nodes.length === count && last.layoutDone && separateDots(last) === count ? last : undefined;
      },
      15_000,
    );
  } catch (e) {
    const l = last as Drawn | null;
    const seen = l === null ? "no graph" : `${l.nodes.length} nodes drawn as ${separateDots(l)} separate dots at zoom ${l.zoom.toFixed(3)} in ${l.width}x${l.height}`;
    throw new Error(`${String(e)} (last: ${seen})`);
  }
}

async function graphTab(desktop: Desktop) {
  return waitFor("the Graph tab", async () => {
    const tabs = await desktop.driver.findElements(By.xpath("//*[@role='tab'][.//span[@class='tab-title' and normalize-space()='Graph']]"));
    return tabs[0];
  });
}

const activeTabTitle = (desktop: Desktop) =>
  desktop.run<string | null>(`return document.querySelector('.tab[aria-selected="true"] .tab-title')?.textContent ?? null;`);

/** Makes a note from the quick switcher (Ctrl+O, a title, Shift+Enter); it opens in front. */
async function createNote(desktop: Desktop, title: string): Promise<void> {
  const d = desktop.driver;
  await d.actions().keyDown(Key.CONTROL).sendKeys("o").keyUp(Key.CONTROL).perform();
  const input = await desktop.find('[role="dialog"][aria-label="Quick switcher"] input');
  await input.sendKeys(title);
  await waitFor(`the create row for ${title}`, async () => (await d.findElements(By.xpath(`//*[contains(@class,'picker-main') and normalize-space()='Create “${title}”']`))).length > 0);
  await input.sendKeys(Key.chord(Key.SHIFT, Key.ENTER));
  await waitFor(`${title} in front`, async () => (await activeTabTitle(desktop)) === title);
}

describe("the graph home", () => {
  test("notes made, a cortex switched and 2-D/3-D switched while the tab is hidden are all drawn; a node opens its note", { timeout: 150_000 }, async () => {
    // The second cortex: a folder of notes another program wrote, offered among the recent ones.
    const second = mkdtempSync(join(tmpdir(), "qv-second-cortex-"));
    writeFileSync(join(second, "Harbour.md"), "# Harbour\n\nSee [[Lighthouse]] and [[Tides]].\n");
    writeFileSync(join(second, "Lighthouse.md"), "# Lighthouse\n\nStands over the [[Harbour]].\n");
    writeFileSync(join(second, "Tides.md"), "# Tides\n\nTwice a day.\n");
    writeFileSync(join(second, "Ferries.md"), "# Ferries\n\nLeave from the [[Harbour]].\n");
    writeFileSync(join(second, "Gulls.md"), "# Gulls\n\nEverywhere.\n");
    app = await launch({ settings: { recent_cortexes: [second] } });
    const d = app.driver;

    // Notes made while a note tab is in front of the Graph tab.
    if ((await d.findElements(By.xpath("//*[@role='tab'][.//span[@class='tab-title' and normalize-space()='Graph']]"))).length === 0) {
      await (await app.find('button[aria-label="Open the graph"]')).click();
    }
    const titles = ["Orchard", "Beehives", "Cider press", "Pruning"];
    for (const title of titles) await createNote(app, title);
    const firstNotes = await waitFor("the new notes on disk", () => {
      const notes = notesOnDisk(app!.cortex);
      return titles.every((t) => notes.includes(`${t}.md`)) && notes;
    });
    await expectEveryNoteDrawn(app, firstNotes.length, "after notes were made behind another tab");

    // A cortex switch to the second folder: the page reloads with a view tab in front of the Graph tab.
    await (await app.find(".explorer-due")).click();
    await waitFor("the due tab in front", async () => (await activeTabTitle(app!)) !== "Graph");
    await (await app.find('.activity-bar button[aria-label="Settings"]')).click();
    const recent = await waitFor("the second cortex offered", async () => {
      for (const b of await d.findElements(By.css(".settings-recent-open"))) if ((await b.getAttribute("data-tip")) === `Open ${second}`) return b;
      return undefined;
    });
    await recent.click();
    await waitFor("the settings file to name the second cortex", () => app!.settings().cortex === second);
    await waitFor("the second cortex's notes in the explorer", async () => (await d.findElements(By.css('.file-row[data-path="Harbour.md"]'))).length === 1, 30_000);
    expect(notesOnDisk(second)).toHaveLength(5);
    await expectEveryNoteDrawn(app, 5, "after the cortex switch");

    // 2-D to 3-D from the sidebar's graph while a note is in front: the home's renderer is made again, hidden.
    await (await app.find('.file-row[data-path="Tides.md"]')).click();
    await waitFor("Tides in front", async () => (await activeTabTitle(app!)) === "Tides");
    const settingsButton = await app.find('[data-testid="sidebar-graph"] button[aria-label="Graph settings"]');
    await settingsButton.click();
    await (await app.find('.graph-popover [role="radiogroup"][aria-label="View"] [role="radio"]:nth-child(2)')).click();
    await waitFor("3-D chosen", async () => (await (await app!.find('.graph-popover [role="radiogroup"][aria-label="View"] [role="radio"][aria-checked="true"]')).getText()) === "3D");
    // Held still, so a node stays where the probe saw it until the click lands.
    const orbit = await app.find('.graph-popover .graph-orbit input[type="checkbox"]');
    if (await orbit.isSelected()) await orbit.click();
    await waitFor("the idle orbit off", async () => !(await orbit.isSelected()));
    await settingsButton.click();
    await waitFor("the popover closed", async () => (await d.findElements(By.css(".graph-popover"))).length === 0);
    expect(await activeTabTitle(app)).toBe("Tides");
    const framed = await expectEveryNoteDrawn(app, 5, "after the 2-D/3-D switch");

    // A click on a node opens its note.
    const settled = await waitFor("the 3-D view to come to rest", async () => {
      const a = await drawn(app!);
      return a !== null && a.idle && a.nodes.length === 5 ? a : undefined;
    });
    expect(separateDots(settled)).toBe(framed.nodes.length);
    const target = settled.nodes.find((n) => n.visible && n.x > 30 && n.y > 30 && n.x < settled.width - 30 && n.y < settled.height - 30)!;
    expect(target, "a node well inside the view").toBeDefined();
    const host = await app.find('[data-graph="home"]');
    const rect = await host.getRect();
    await d.actions().move({ x: Math.round(rect.x + target.x), y: Math.round(rect.y + target.y) }).click().perform();
    const opened = await waitFor("a note tab in front", async () => {
      const t = await activeTabTitle(app!);
      return t !== null && t !== "Graph" ? t : undefined;
    });
    expect(["Harbour", "Lighthouse", "Tides", "Ferries", "Gulls"]).toContain(opened);
    // Node ids are digests of the note's path in the cortex.
    expect(target.id).toBe(`p_${createHash("sha256").update(`${opened}.md`).digest("hex").slice(0, 20)}`);

    // The last state, in dark and in light: the graph home in 3-D.
    for (const theme of ["Dark", "Light"]) {
      await (await app.find('.activity-bar button[aria-label="Settings"]')).click();
      const choice = await waitFor(`the ${theme} choice`, async () => {
        for (const r of await d.findElements(By.css('[data-testid="settings"] [role="radio"]'))) if ((await r.getText()) === theme) return r;
        return undefined;
      });
      await choice.click();
      await waitFor(`the ${theme} theme`, async () => (await app!.run<string>("return document.documentElement.dataset.theme")) === theme.toLowerCase());
      await (await app.find('[data-testid="settings"] button[aria-label="Close"]')).click();
      await waitFor("the settings to close", async () => (await d.findElements(By.css('[data-testid="settings"]'))).length === 0);
      await expectEveryNoteDrawn(app, 5, `in the ${theme} theme`);
      await app.shot(`graph-home-${theme.toLowerCase()}`);
    }
  });
});
