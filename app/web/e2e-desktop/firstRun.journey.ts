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
    expect(await fresh.getText()).toContain("Start fresh");
    expect(await fresh.getAttribute("aria-checked")).toBe("true");
    await d.findElement(By.xpath("//button[normalize-space()='Finish']")).click();
    await waitFor("the dialog to close", async () => (await d.findElements(By.css('[data-testid="onboarding"]'))).length === 0);

    for (const folder of ["memory", "decisions", "facts", "assets", ".quorvane"]) {
      expect(statSync(join(app.cortex, folder)).isDirectory(), folder).toBe(true);
    }
    expect(existsSync(join(app.cortex, ".quorvane", "index.sqlite"))).toBe(true);
    await waitFor("the settings file", () => app?.settings().user_name === "Ada");
    const settings = app.settings();
    expect(settings.cortex).toBe(app.cortex);
    expect(settings.recent_cortexes).toEqual([app.cortex]);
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
