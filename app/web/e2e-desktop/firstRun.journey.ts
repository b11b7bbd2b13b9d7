// The first run in the real program: onboarding names the user and starts a fresh cortex, whose
// layout is made on disk and recorded in the settings file. And the switch that allows
// automation at all: without it, no WebDriver session can reach the program.
import { existsSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import { By, launch, trySession, waitFor, type Desktop } from "./fixtures/desktop";

let app: Desktop | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
});

describe("first run", () => {
  test("onboarding with a name and Start fresh makes the cortex and records it", async () => {
    app = await launch({ userName: null });
    const d = app.driver;
    await app.find('[data-testid="onboarding"]');
    await d.findElement(By.xpath("//button[normalize-space()='Get started']")).click();
    const name = await app.find('input[aria-label="Your name"]');
    await name.sendKeys("Ada");
    await d.findElement(By.xpath("//button[normalize-space()='Continue']")).click();
    const fresh = await app.find(".onboarding-choice[role=radio]");
    await expect.poll(() => fresh.getText()).toContain("Start fresh");
    await expect.poll(() => fresh.getAttribute("aria-checked")).toBe("true");
    await d.findElement(By.xpath("//button[normalize-space()='Finish']")).click();
    await waitFor("the dialog to close", async () => (await d.findElements(By.css('[data-testid="onboarding"]'))).length === 0);

    const layout = () =>
      ["memory", "decisions", "facts", "assets", ".quorvane", ".quorvane/index.sqlite"].filter((p) =>
        existsSync(join(app!.cortex, p)),
      );
    await expect.poll(layout).toEqual(["memory", "decisions", "facts", "assets", ".quorvane", ".quorvane/index.sqlite"]);
    for (const folder of ["memory", "decisions", "facts", "assets", ".quorvane"]) {
      expect(statSync(join(app.cortex, folder)).isDirectory(), folder).toBe(true);
    }
    // The settings file is written in place: read it whole, until it holds all three.
    await expect
      .poll(() => {
        const s = app!.settings();
        return { user_name: s.user_name, cortex: s.cortex, recent_cortexes: s.recent_cortexes };
      })
      .toEqual({ user_name: "Ada", cortex: app.cortex, recent_cortexes: [app.cortex] });
    await app.shot("first-run");
  });
});

describe("automation switch", () => {
  test("without --automation a WebDriver session is refused and no automation port opens", async () => {
    const refused = await trySession([], 20_000);
    expect(refused.outcome).not.toBe("session");
    expect(refused.inspectorRefused).toBe(true);
  });
});
