// The trash in the real program: a deleted note moves into the cortex's .trash folder, a restore
// puts it back unchanged, and emptying the trash removes the files for good.
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import { By, Key, launch, waitFor, watchToasts, type Desktop } from "./fixtures/desktop";

let app: Desktop | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});

/** The Markdown files under the cortex's trash, as paths inside it. */
function trashed(cortex: string): string[] {
  const root = join(cortex, ".trash");
  if (!existsSync(root)) return [];
  return (readdirSync(root, { recursive: true }) as string[]).filter((p) => p.endsWith(".md")).sort();
}

/** Deletes a note from its explorer row's menu. */
async function deleteFromExplorer(desktop: Desktop, path: string): Promise<void> {
  const row = await desktop.find(`.file-row[data-path="${path}"]`);
  await desktop.driver.actions().contextClick(row).perform();
  const item = await waitFor("the Delete item", async () => {
    for (const e of await desktop.driver.findElements(By.css('[role="menuitem"], .context-menu button'))) if ((await e.getText()).startsWith("Delete")) return e;
    return undefined;
  });
  await item.click();
  await waitFor(`${path} gone from the explorer`, async () => (await desktop.driver.findElements(By.css(`.file-row[data-path="${path}"]`))).length === 0);
}

describe("the trash", () => {
  test("delete, restore and empty: the files on disk follow", { timeout: 90_000 }, async () => {
    app = await launch();
    const d = app.driver;
    const cortex = app.cortex;
    const notes = { "Seed list.md": "# Seed list\n\n- [ ] Kale\n- [x] Beans\n", "Frost dates.md": "# Frost dates\n\nLast frost: mid April.\n" };
    for (const [name, text] of Object.entries(notes)) writeFileSync(join(cortex, name), text);
    for (const name of Object.keys(notes)) await app.find(`.file-row[data-path="${name}"]`);

    const toastTexts = await watchToasts(app);

    // Delete: the note leaves the cortex for its trash, whole.
    await deleteFromExplorer(app, "Seed list.md");
    const seedList = () => ({
      inPlace: existsSync(join(cortex, "Seed list.md")),
      trashed: trashed(cortex).map((p) => readFileSync(join(cortex, ".trash", p), "utf8")),
    });
    await expect.poll(seedList).toEqual({ inPlace: false, trashed: [notes["Seed list.md"]] });

    // Restore from the Trash tab: back in its place, byte for byte, and gone from the trash.
    await d.actions().keyDown(Key.CONTROL).sendKeys("p").keyUp(Key.CONTROL).perform();
    const palette = await app.find('[role="dialog"] input');
    await palette.sendKeys("Open the trash");
    await waitFor("the command", async () => (await d.findElements(By.xpath("//*[contains(@class,'picker-row')][1][contains(., 'Open the trash')]"))).length > 0);
    await palette.sendKeys(Key.ENTER);
    const view = await app.find('[data-testid="trash-view"]');
    await waitFor("one deleted note listed", async () => (await view.getText()).includes("1 deleted note"));
    await (await app.find('[data-testid="trash-view"] button[aria-label="Restore Seed list"]')).click();
    await waitFor("the restore toast", async () => (await toastTexts()).some((t) => t.startsWith("Restored Seed list")));
    await expect.poll(seedList).toEqual({ inPlace: true, trashed: [] });
    expect(readFileSync(join(cortex, "Seed list.md"), "utf8")).toBe(notes["Seed list.md"]);
    await app.find('.file-row[data-path="Seed list.md"]');
    await waitFor("the empty trash", async () => (await view.getText()).includes("The trash is empty."));

    // Empty: both notes deleted, then removed for good after the second click.
    await deleteFromExplorer(app, "Seed list.md");
    await deleteFromExplorer(app, "Frost dates.md");
    await waitFor("two notes in the trash on disk", () => trashed(cortex).length === 2);
    const tab = await waitFor("the Trash tab", async () => (await d.findElements(By.xpath("//*[@role='tab'][.//span[normalize-space()='Trash']]")))[0]);
    await tab.click();
    await waitFor("two deleted notes listed", async () => (await (await app!.find('[data-testid="trash-view"]')).getText()).includes("2 deleted notes"));
    const button = async (label: string) =>
      waitFor(`the ${label} button`, async () => {
        for (const b of await d.findElements(By.css('[data-testid="trash-view"] button'))) if ((await b.getText()) === label) return b;
        return undefined;
      });
    await (await button("Empty trash")).click();
    // Nothing is removed before the second click.
    await button("Click again to delete them for good");
    expect(trashed(cortex)).toHaveLength(2);
    await (await button("Click again to delete them for good")).click();
    await waitFor("the toast", async () => (await toastTexts()).includes("Deleted 2 notes for good."));
    await waitFor("the trash empty on disk", () => trashed(cortex).length === 0);
    expect(existsSync(join(cortex, "Seed list.md"))).toBe(false);
    expect(existsSync(join(cortex, "Frost dates.md"))).toBe(false);
    await waitFor("the empty trash", async () => (await (await app!.find('[data-testid="trash-view"]')).getText()).includes("The trash is empty."));
    await app.shot("trash");
  });
});
