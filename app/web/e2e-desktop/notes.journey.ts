// Writing a note in the real program: a new note takes its file name from the title typed
// into it, and what is written in the editor reaches the file on disk: a heading, a table
// aligned once the cursor leaves it, a link picked from completion and a task ticked by a click.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import { By, Key, launch, readText, waitFor, type Desktop } from "./fixtures/desktop";
import { decodePng, type Pixels } from "./fixtures/png";

let app: Desktop | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});

const poll = <T>(read: () => T | Promise<T>) => expect.poll(read, { timeout: 20_000, interval: 100 });
/** A new note's front matter, which the program writes and keeps: its id and dates. */
const FRONT = /^---\nid: [0-9A-Z]{26}\ncreated: [0-9TZ:-]+\nupdated: [0-9TZ:-]+\n---\n\n/;
/** A note's text below its front matter; undefined while it has none (or no file). */
const body = (text: string | undefined) => (text !== undefined && FRONT.test(text) ? text.replace(FRONT, "") : undefined);
const EDITOR = ".tab-body:not([hidden]) .cm-content";

/** The shown editor's text, read from CodeMirror's own state. */
const docText = (d: Desktop) =>
  d.run<string>(`
    const content = document.querySelector(${JSON.stringify(EDITOR)});
    return content?.cmTile?.root?.view?.state.doc.toString() ?? "";
  `);

/** Switches the theme through Settings › General and closes the settings again. */
async function setTheme(d: Desktop, theme: "Light" | "Dark") {
  await (await d.find('.activity-bar button[aria-label="Settings"]')).click();
  const settings = await d.find('[data-testid="settings"]');
  await settings.findElement(By.xpath(".//*[@role='tab'][normalize-space()='General']")).click();
  await settings.findElement(By.xpath(`.//*[@role='radio'][normalize-space()='${theme}']`)).click();
  await waitFor(`the ${theme} theme`, () => d.run<boolean>("return document.documentElement.dataset.theme === arguments[0]", theme.toLowerCase()));
  await d.driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor("the settings to close", async () => (await d.driver.findElements(By.css('[data-testid="settings"]'))).length === 0);
}

describe("writing a note", () => {
  test("a new note is named after its title; heading, table, link and task reach the file", async () => {
    app = await launch();
    const d = app;
    const driver = d.driver;
    // A note to link to, written by another process.
    writeFileSync(join(d.cortex, "Reading list.md"), "# Reading list\n\n- The first book\n");
    await d.find(`.file-row[data-path="Reading list.md"]`);

    await (await d.find('button[aria-label="New note, new folder, …"]')).click();
    await (await d.find("[role=menuitem]")).findElement(By.xpath("//*[@role='menuitem'][normalize-space()='New note']")).click();
    await d.find(EDITOR);
    await waitFor("the new note on disk", () => existsSync(join(d.cortex, "Untitled.md")));
    // The new note opens with its title selected and the editor focused: typing replaces it.
    await waitFor("the editor to take the focus", () =>
      d.run<boolean>(`return document.activeElement === document.querySelector(${JSON.stringify(EDITOR)})`),
    );
    const type = (...keys: string[]) => driver.actions().sendKeys(...keys).perform();
    await type("Trip to Lisbon", Key.END, Key.ENTER, Key.ENTER);

    await type("## Packing", Key.ENTER, Key.ENTER);
    await type("| Day | Place |", Key.ENTER, "|---|---|", Key.ENTER, "| Mon | Alfama district |");
    // Still inside the table: it stays as typed.
    await poll(() => docText(d)).toContain("| Mon | Alfama district |");
    await type(Key.ENTER, Key.ENTER);

    await type("See [[Readi");
    const first = async () => {
      const items = await driver.findElements(By.css(".cm-tooltip-autocomplete li"));
      return items.length === 0 ? undefined : items[0]?.getText();
    };
    await poll(first).toBe("Reading list");
    // The list takes keys only a moment after it settled, as it does for a person.
    await driver.sleep(300);
    await type(Key.ENTER);
    await poll(() => docText(d)).toContain("See [[Reading list]]");
    await type(Key.END, Key.ENTER, Key.ENTER, "- [ ] Book the train");

    // The new note's own blank lines below its title stay below what was typed.
    const table = ["| Day | Place           |", "| --- | --------------- |", "| Mon | Alfama district |"].join("\n");
    const expected = `# Trip to Lisbon\n\n## Packing\n\n${table}\n\nSee [[Reading list]]\n\n- [ ] Book the train\n\n`;
    await poll(async () => body(await docText(d))).toBe(expected);

    // Saved, then named after the title once the cursor left the title line.
    const file = join(d.cortex, "Trip to Lisbon.md");
    await poll(() => body(readText(file))).toBe(expected);
    expect(existsSync(join(d.cortex, "Untitled.md"))).toBe(false);
    await poll(async () => (await d.find(".tab-body:not([hidden]) .note-editor")).getAttribute("data-path")).toBe("Trip to Lisbon.md");
    await poll(() => d.run<string[]>("return [...document.querySelectorAll('.tab-title')].map((t) => t.textContent)")).toEqual(["Trip to Lisbon"]);

    // A click on the task's box ticks it in the file.
    await type(Key.ARROW_UP);
    const box = await d.find(`${EDITOR} input[type=checkbox][aria-label="To do"]`);
    await box.click();
    await poll(() => body(readText(file))).toBe(expected.replace("- [ ]", "- [x]"));
    await d.find(`${EDITOR} input[type=checkbox][aria-label="Done"]`);
    expect(readText(join(d.cortex, "Reading list.md"))).toBe("# Reading list\n\n- The first book\n");

    await setTheme(d, "Light");
    await d.shot("new-note-light");
    await setTheme(d, "Dark");
    await d.shot("new-note-dark");
  });
});

// ---- a note left alone ---------------------------------------------------------------------

/** A key pressed on the X display, as a person's key comes: through GTK, not the driver. */
const xkey = (...keys: string[]) => execFileSync("xdotool", ["key", "--delay", "50", ...keys]);

/** The window's pixels now. */
const pixels = async (d: Desktop): Promise<Pixels> => decodePng(Buffer.from(await d.driver.takeScreenshot(), "base64"));

/** The pixels of a rectangle (CSS pixels of the page), as one string to compare. */
function crop(p: Pixels, r: { x: number; y: number; width: number; height: number }): number[] {
  const out: number[] = [];
  for (let y = Math.max(0, Math.floor(r.y)); y < Math.min(p.height, Math.ceil(r.y + r.height)); y += 1)
    for (let x = Math.max(0, Math.floor(r.x)); x < Math.min(p.width, Math.ceil(r.x + r.width)); x += 1)
      out.push(p.data[(y * p.width + x) * 4]!, p.data[(y * p.width + x) * 4 + 1]!, p.data[(y * p.width + x) * 4 + 2]!);
  return out;
}
const differs = (a: number[], b: number[]) => a.length !== b.length || a.some((v, i) => Math.abs(v - b[i]!) > 24);

/** Launches the program with the desktop's GTK settings given (`gtk-…=…` lines) and an Idle note. */
async function launchWithGtk(settings: string): Promise<Desktop> {
  const root = mkdtempSync(join(tmpdir(), "qv-journey-"));
  mkdirSync(join(root, "config", "gtk-3.0"), { recursive: true });
  writeFileSync(join(root, "config", "gtk-3.0", "settings.ini"), `[Settings]\n${settings}\n`);
  mkdirSync(join(root, "home", "Quorvane"), { recursive: true });
  writeFileSync(join(root, "home", "Quorvane", "Idle.md"), "# Idle\n\nFirst line\n");
  return launch({ root });
}

/** Four looks at `rect` over 1.6 s, each as `crop` gives it. */
async function looksAt(d: Desktop, rect: { x: number; y: number; width: number; height: number }): Promise<number[][]> {
  const looks: number[][] = [];
  for (let look = 0; look < 4; look += 1) {
    looks.push(crop(await pixels(d), rect));
    await d.driver.sleep(400);
  }
  return looks;
}

/** Opens the switcher with `text` typed in it; its field. */
async function switcherWith(d: Desktop, text: string) {
  await d.driver.actions().keyDown(Key.CONTROL).sendKeys("o").keyUp(Key.CONTROL).perform();
  const input = await d.find('[role="dialog"][aria-label="Quick switcher"] input');
  await input.sendKeys(text);
  const rect = await d.run<{ x: number; y: number; width: number; height: number }>(`
    const r = arguments[0].getBoundingClientRect();
    return { x: r.x, y: r.y + 4, width: r.width, height: r.height - 8 };`, input);
  return { input, rect };
}

describe("a note left alone", () => {
  test("the caret rests where the person types and the first key after lands there; a field's caret keeps showing", async () => {
    // The desktop's blink time-out, one second here (GTK's own default is ten).
    app = await launchWithGtk("gtk-cursor-blink-timeout=1");
    const d = app;
    await (await d.find('.file-row[data-path="Idle.md"]')).click();
    await d.find(`${EDITOR} .cm-line`);
    await (await d.find(`${EDITOR} .cm-line:nth-child(3)`)).click();
    await waitFor("the editor to take the focus", () =>
      d.run<boolean>(`return document.activeElement === document.querySelector(${JSON.stringify(EDITOR)})`),
    );
    xkey("End");
    // The editor's own caret rests once nothing happened for a while; the page's native caret
    // under it rests by the desktop's time-out.
    await waitFor(
      "the caret to rest",
      () => d.run<boolean>('return document.querySelector(".tab-body:not([hidden]) .cm-scroller")?.classList.contains("qv-caret-rest") === true'),
      30_000,
    );
    await d.driver.sleep(3000);
    // The editor's caret as drawn (the editor draws it in a layer it may be redrawing just then).
    const caret = await waitFor("the editor's caret drawn", () =>
      d.run<{ x: number; y: number; width: number; height: number; colour: string } | false>(`
        const c = document.querySelector(".tab-body:not([hidden]) .cm-cursor");
        const r = c?.getBoundingClientRect();
        if (!c || r.height < 8) return false;
        return { x: r.x, y: r.y + 2, width: Math.max(2, r.width), height: r.height - 4, colour: getComputedStyle(c).borderLeftColor };`),
    );
    const accent = caret.colour.match(/\d+/g)!.slice(0, 3).map(Number);
    // Shown in every look over two blinks' time: solid, in the accent colour, on each of its rows.
    const rows = Math.floor(caret.height);
    for (let look = 0; look < 4; look += 1) {
      const seen = crop(await pixels(d), caret);
      const perRow = seen.length / 3 / rows;
      let drawn = 0;
      for (let row = 0; row < rows; row += 1) {
        let near = false;
        for (let i = row * perRow; i < (row + 1) * perRow; i += 1)
          near ||= [0, 1, 2].every((k) => Math.abs(seen[i * 3 + k]! - accent[k]!) < 48);
        if (near) drawn += 1;
      }
      expect(drawn, `look ${look}: rows of the caret drawn in ${caret.colour}`).toBeGreaterThanOrEqual(rows * 0.8);
      await d.driver.sleep(400);
    }
    await d.shot("note-left-alone");

    // WebKit's own caret under the editor's, transparent there, rests too: made visible (and the
    // editor's hidden), it stays as it is look after look.
    await d.run(`
      const style = document.createElement("style");
      style.id = "shown-native-caret";
      style.textContent = ".tab-body .cm-content, .tab-body .cm-content .cm-line { caret-color: #ff0000 !important } .tab-body .cm-cursorLayer { visibility: hidden !important }";
      document.head.append(style);`);
    const under = { x: caret.x - 4, y: caret.y, width: 10, height: caret.height };
    // The looks start once the page has been drawn with the new style, which a loaded machine
    // does a while later: two looks in a row alike.
    await waitFor("the page drawn with WebKit's caret coloured", async () => {
      const before = crop(await pixels(d), under);
      await d.driver.sleep(200);
      return !differs(crop(await pixels(d), under), before);
    });
    const still = await looksAt(d, under);
    await d.shot("note-left-alone-native-caret");
    expect(still.slice(1).every((l) => !differs(l, still[0]!)), "WebKit's caret under the editor still blinks").toBe(true);
    await d.run('document.getElementById("shown-native-caret").remove();');

    // The first keys after the rest are typed where the caret stood: a person's, then the driver's.
    xkey("z");
    await d.driver.actions().sendKeys("w").perform();
    await poll(() => docText(d)).toBe("# Idle\n\nFirst linezw\n");
    await poll(() => readText(join(d.cortex, "Idle.md"))).toContain("# Idle\n\nFirst linezw\n");

    // A native field draws WebKit's caret, which goes on blinking as the person's settings say:
    // left alone with words in it, the switcher's field shows its caret at the end of them.
    const { input, rect: field } = await switcherWith(d, "Idle and more words");
    xkey("End");
    await d.driver.sleep(4500);
    const looks = await looksAt(d, field);
    await d.shot("switcher-left-alone");
    // The caret moved to the start: what changed at the end of the text was the caret.
    const width = Math.ceil(field.x + field.width) - Math.floor(field.x);
    const textWidth = await d.run<number>(
      `const m = document.createElement("canvas").getContext("2d"); m.font = getComputedStyle(arguments[0]).font; return m.measureText(arguments[0].value).width;`,
      input,
    );
    const caretAtEndIn = (moved: number[]) =>
      looks.some((look) => {
        let last = 0;
        for (let i = 0; i < moved.length / 3; i += 1)
          if ([0, 1, 2].some((k) => Math.abs(moved[i * 3 + k]! - look[i * 3 + k]!) > 24)) last = Math.max(last, i % width);
        return last > textWidth * 0.75;
      });
    await input.sendKeys(Key.HOME);
    // A loaded machine may draw the moved caret a while after the key: look until it has.
    let shownAtEnd = false;
    for (const end = Date.now() + 10_000; !shownAtEnd && Date.now() < end; ) {
      shownAtEnd = caretAtEndIn(crop(await pixels(d), field));
      if (!shownAtEnd) await d.driver.sleep(200);
    }
    expect(shownAtEnd, "no caret at the end of the switcher's text in any look").toBe(true);
  });
});
