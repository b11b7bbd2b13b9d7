// Settings in the real program: the theme and accent chosen in the dialog are still there after
// the program is closed and started again on the same home; a switch to a second cortex folder
// through the Recent list gives that folder the cortex layout, the settings file records each
// switch, and the first cortex comes back the same way.
import { mkdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import { By, launch, waitFor, type Desktop } from "./fixtures/desktop";

let app: Desktop | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});

async function openSettings(a: Desktop) {
  await (await a.find('.activity-bar button[aria-label="Settings"]')).click();
  await a.find('[data-testid="settings"]');
}

/** The radio of `group` whose label or text is `name`. */
async function choice(a: Desktop, group: string, name: string) {
  const found = await a.driver.findElements(
    By.xpath(
      `//*[@role='radiogroup' and @aria-label='${group}']//*[@role='radio' and (@aria-label='${name}' or normalize-space()='${name}')]`,
    ),
  );
  if (found.length !== 1) throw new Error(`${found.length} radios "${name}" in ${group}`);
  return found[0]!;
}

const appearance = (a: Desktop) =>
  a.run<{ theme: string | undefined; accent: string }>(
    "return { theme: document.documentElement.dataset.theme, accent: document.documentElement.style.getPropertyValue('--accent').trim() };",
  );

const cortexPath = (a: Desktop) =>
  a.run<string | null>(
    "return document.querySelector('[data-testid=\"cortex-path\"]')?.textContent ?? null;",
  );

async function recentButton(a: Desktop, path: string) {
  return waitFor(`${path} among the recent cortexes`, async () => {
    for (const b of await a.driver.findElements(By.css(".settings-recent-open")))
      if ((await a.run<string>("return arguments[0].textContent;", b)) === path) return b;
    return undefined;
  });
}

/** Clicks the recent cortex `path` and waits for the reloaded page to show it as the cortex. */
async function switchTo(a: Desktop, path: string) {
  await (await recentButton(a, path)).click();
  await waitFor(
    `the page to reload on ${path}`,
    async () => {
      if ((await a.driver.findElements(By.css('[data-testid="settings"]'))).length > 0) return undefined;
      return (await a.driver.findElements(By.css('[data-testid="file-list"]'))).length > 0;
    },
    30_000,
  );
  await openSettings(a);
  await waitFor(`${path} as the cortex`, async () => (await cortexPath(a)) === path);
}

describe("settings", () => {
  test("theme and accent survive a restart; a switch to a second cortex and back", async () => {
    app = await launch();
    await openSettings(app);
    const before = await appearance(app);
    // The theme the system does not give, so the restart can only show it if it was kept.
    const theme = before.theme === "dark" ? "Light" : "Dark";
    await (await choice(app, "Theme", theme)).click();
    await (await choice(app, "Accent", "Violet")).click();
    await waitFor("the chosen appearance", async () => {
      const now = await appearance(app!);
      return now.theme === theme.toLowerCase() && now.accent === "var(--c-violet)";
    });
    const root = app.root;
    const first = app.cortex;
    await app.close();
    app = null;

    // A second folder of the user's, with one note of its own, known to the Recent list.
    const second = join(root, "home", "Work");
    mkdirSync(second, { recursive: true });
    writeFileSync(join(second, "Plans.md"), "# Plans\n\nShip it.\n");
    app = await launch({ root, settings: { recent_cortexes: [first, second] } });
    // The page applies the stored appearance once the settings have come, which may be after
    // the explorer shows.
    await expect
      .poll(() => appearance(app!))
      .toEqual({ theme: theme.toLowerCase(), accent: "var(--c-violet)" });
    await openSettings(app);
    await expect
      .poll(async () => (await choice(app!, "Theme", theme)).getAttribute("aria-checked"))
      .toBe("true");
    await expect
      .poll(async () => (await choice(app!, "Accent", "Violet")).getAttribute("aria-checked"))
      .toBe("true");
    await waitFor("the first cortex as the cortex", async () => (await cortexPath(app!)) === first);

    await switchTo(app, second);
    for (const folder of ["memory", "decisions", "facts", "assets", ".quorvane"]) {
      expect(statSync(join(second, folder)).isDirectory(), folder).toBe(true);
    }
    // The settings file is written in place: read it whole, until it records the switch.
    await expect
      .poll(() => ({ cortex: app!.settings().cortex, recent: app!.settings().recent_cortexes }))
      .toEqual({ cortex: second, recent: [second, first] });
    await waitFor(
      "the second cortex's note in the explorer",
      async () =>
        (
          await app!.driver.findElements(
            By.xpath("//*[@data-testid='file-list']//*[normalize-space()='Plans']"),
          )
        ).length > 0,
    );

    await switchTo(app, first);
    await expect
      .poll(() => ({ cortex: app!.settings().cortex, recent: app!.settings().recent_cortexes }))
      .toEqual({ cortex: first, recent: [first, second] });
    // The appearance belongs to the program, not to a cortex.
    await expect
      .poll(() => appearance(app!))
      .toEqual({ theme: theme.toLowerCase(), accent: "var(--c-violet)" });
    await app.shot("settings");
  });

  test("a build without an update address and key says so in About and never checks", async () => {
    app = await launch();
    expect(await app.run<unknown>("return window.__QUORVANE_BRIDGE__.updates;")).toEqual({
      configured: false,
    });
    await openSettings(app);
    await (
      await app.find('[data-testid="settings"]')
    )
      .findElement(By.xpath(".//*[@role='tab'][normalize-space()='About']"))
      .click();
    const text = (testId: string) =>
      app!.run<string | null>(
        `return document.querySelector('[data-testid="${testId}"]')?.textContent ?? null;`,
      );
    await expect
      .poll(() => text("update-status"))
      .toBe("This build of Quorvane is not set up for updates, so it never checks for them.");
    await expect.poll(() => text("updates-not-set-up")).toContain("QUORVANE_UPDATE_PUBKEY");
    await app.shot("about-updates-not-set-up");
  });
});
