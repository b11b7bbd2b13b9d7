// Connecting Claude Code from Settings in the real program, with the test suite's stand-in
// `claude` first on PATH: the memory server the program placed in its data folder is what gets
// registered (the stand-in logs each run), and Claude Code's settings get the hooks and the
// skill that run that same program.
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, test } from "vitest";
import { By, launch, waitFor, type Desktop } from "./fixtures/desktop";

const FAKE_CLAUDE = fileURLToPath(
  new URL("../../backend/claude_code/testing/fake_claude.mjs", import.meta.url),
);
const VERSION = (
  JSON.parse(readFileSync(fileURLToPath(new URL("../package.json", import.meta.url)), "utf8")) as {
    version: string;
  }
).version;

let app: Desktop | null = null;
let tools: string | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
  if (tools !== null) rmSync(tools, { recursive: true, force: true });
  tools = null;
});

interface Run {
  argv: string[];
  cwd: string;
}

const runs = (log: string): Run[] =>
  existsSync(log)
    ? readFileSync(log, "utf8")
        .split("\n")
        .filter((l) => l !== "")
        .map((l) => JSON.parse(l) as Run)
    : [];

describe("claude code", () => {
  test("Connect Claude Code registers the placed memory server with claude", async () => {
    tools = mkdtempSync(join(tmpdir(), "qv-claude-"));
    const claude = join(tools, "claude");
    writeFileSync(claude, `#!/bin/sh\nexec '${process.execPath}' '${FAKE_CLAUDE}' "$@"\n`);
    chmodSync(claude, 0o755);
    const log = join(tools, "claude.log");
    app = await launch({
      env: { PATH: `${tools}:${process.env.PATH ?? "/usr/bin:/bin"}`, FAKE_CLAUDE_LOG: log },
    });
    const a = app;
    const placed = join(a.root, "data", "com.quorvane.app", "bin", `quorvane-mcp-${VERSION}`);
    await waitFor("the placed memory server", () => existsSync(placed));
    expect(statSync(placed).mode & 0o111).not.toBe(0);

    await (await a.find('.activity-bar button[aria-label="Settings"]')).click();
    await (
      await a.find('[data-testid="settings"]')
    )
      .findElement(By.xpath(".//*[@role='tab' and normalize-space()='Memory Layer']"))
      .click();
    await (await a.driver.findElement(By.xpath("//button[normalize-space()='Connect Claude Code']"))).click();
    // What the setup printed, or the error the dialog shows at its top.
    const shown = await waitFor(
      "the setup's output or an error",
      () =>
        a.run<string | false>(
          `const s = document.querySelector('[data-testid="settings"]');
           const out = s?.querySelector('.settings-output')?.textContent;
           const alert = s?.querySelector('[role="alert"]')?.textContent;
           return out ? out : alert ? 'error: ' + alert : false;`,
        ),
      30_000,
    );
    expect(shown).toContain(`Connected Claude Code (user scope) to ${a.cortex}`);
    expect(shown).toContain(`MCP server   quorvane -> ${placed}`);

    // What claude was asked to do: drop any old registration, then add the placed program.
    const done = runs(log).filter((r) => r.argv[0] === "mcp");
    expect(done.map((r) => r.argv.slice(0, 2))).toEqual([
      ["mcp", "remove"],
      ["mcp", "add"],
    ]);
    expect(done[1]!.argv).toEqual([
      "mcp",
      "add",
      "quorvane",
      "--scope",
      "user",
      "--",
      placed,
      "--cortex",
      a.cortex,
      "--agent",
      "claude-code",
    ]);

    // Claude Code's own settings run the same program at session start and after edits.
    const settings = readFileSync(join(a.home, ".claude", "settings.json"), "utf8");
    expect(settings).toContain(`${placed} hook session-start --cortex ${a.cortex} --agent claude-code`);
    expect(settings).toContain(`${placed} hook stop`);
    expect(existsSync(join(a.home, ".claude", "skills"))).toBe(true);
    await a.shot("claude-code");
  });
});
