// A terminal tab in the real program: it runs the user's shell (named by SHELL) in the cortex
// folder, and the page's own shortcuts stay out of it: Ctrl+Shift+T and Ctrl+Shift+N typed into
// the terminal make no daily note and no new note, on disk or as a tab. The same keys outside
// the terminal do reach the page, so the quiet inside is the terminal's doing.
import { readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import { By, Key, launch, waitFor, type Desktop } from "./fixtures/desktop";

let app: Desktop | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});

/** Every file of the folder, relative, without the program's own `.quorvane` folder. */
function files(root: string, dir = root): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return e.name === ".quorvane" && dir === root ? [] : files(root, path);
    return [relative(root, path)];
  });
}

// Rows as text; textContent, so a terminal hidden behind another tab still reads.
const screen = (a: Desktop) =>
  a.run<string>(
    "return [...document.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent).join('\\n');",
  );
const tabCount = async (a: Desktop) => (await a.driver.findElements(By.css(".tab"))).length;

/** Presses Ctrl+Shift+`key` on whatever has the focus. */
async function ctrlShift(a: Desktop, key: string) {
  await a.driver
    .actions()
    .keyDown(Key.CONTROL)
    .keyDown(Key.SHIFT)
    .sendKeys(key)
    .keyUp(Key.SHIFT)
    .keyUp(Key.CONTROL)
    .perform();
}

describe("terminal", () => {
  test("runs the user's shell in the cortex; the page's shortcuts stay out of it", async () => {
    app = await launch({ env: { SHELL: "/bin/bash" } });
    const d = app.driver;
    const tabsBefore = await tabCount(app);
    await d.actions().keyDown(Key.CONTROL).sendKeys("`").keyUp(Key.CONTROL).perform();
    await app.find('[data-testid="terminal"] .xterm-rows');
    await waitFor("a terminal tab", async () => (await tabCount(app!)) === tabsBefore + 1);
    const input = await app.find('[data-testid="terminal"] textarea.xterm-helper-textarea');
    // The prompt shows once the login shell has read its profile.
    await waitFor("the prompt", async () => (await screen(app!)).trim() !== "");
    await input.sendKeys("pwd; readlink /proc/$$/exe", Key.ENTER);
    // Each command's line shows when the shell has run it: wait for both, not one then the other.
    const lines = async () => (await screen(app!)).split("\n").map((l) => l.trim());
    await waitFor("pwd to print the cortex and readlink the shell", async () => {
      const shown = await lines();
      return shown.includes(app!.cortex) && shown.some((l) => /^\/(usr\/)?bin\/bash$/.test(l));
    });

    const before = files(app.cortex);
    const tabs = await tabCount(app);
    await ctrlShift(app, "t");
    await ctrlShift(app, "n");
    // The shell answering what is typed after them (into whatever has the focus) shows every
    // key was handled; a tab or file that came of them would show sooner.
    await d.actions().sendKeys(Key.ENTER, "echo after-$((6*7))", Key.ENTER).perform();
    await waitFor(
      "the shell's answer after the keys, or what they made",
      async () =>
        (await screen(app!)).includes("after-42") ||
        (await tabCount(app!)) !== tabs ||
        files(app!.cortex).length !== before.length,
    );
    expect(files(app.cortex)).toEqual(before);
    expect(await tabCount(app)).toBe(tabs);
    expect(await screen(app)).toContain("after-42");
    const active = await app.run<boolean>(
      "return document.activeElement?.classList.contains('xterm-helper-textarea') ?? false;",
    );
    expect(active).toBe(true);

    // Outside the terminal the same key opens today's daily note.
    await (await app.find('[data-testid="file-list"]')).click();
    await ctrlShift(app, "t");
    await waitFor("today's daily note on disk", () => files(app!.cortex).length > before.length);
    await waitFor("its tab", async () => (await tabCount(app!)) === tabs + 1);
    await app.shot("terminal");
  });
});
