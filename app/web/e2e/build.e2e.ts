// The built page as the desktop program embeds it: a policy-clean entry document and hashed
// assets, with the demo in a chunk of its own.
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, test } from "vitest";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const html = readFileSync(`${dist}/index.html`, "utf8");
const assets = readdirSync(`${dist}/assets`);
const scripts = assets.filter((name) => name.endsWith(".js"));

describe("the build", () => {
  test("the entry document loads one module script and one style sheet, nothing inline", () => {
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<title>Quorvane<\/title>/);
    expect(html).toMatch(/<div id="root"><\/div>/);
    const tags = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(tags).toHaveLength(1);
    expect(tags[0]?.[1]).toMatch(/type="module"[^>]* src="\/assets\/index-[\w-]{8}\.js"/);
    expect(tags[0]?.[2]).toBe("");
    expect(html.match(/<link rel="stylesheet"[^>]* href="\/assets\/index-[\w-]{8}\.css">/g)).toHaveLength(1);
    expect(html).not.toMatch(/<style|\sstyle=|\son\w+=/i);
  });

  test("every asset is hashed, the fonts included", () => {
    for (const name of assets) expect(name).toMatch(/^[\w.-]+-[\w-]{8}\.\w+$/);
    expect(assets.filter((name) => name.endsWith(".woff2")).length).toBeGreaterThanOrEqual(20);
  });

  test("the demo is a chunk of its own that the entry only imports on demand", () => {
    const demo = scripts.filter((name) => name.startsWith("demo-"));
    expect(demo).toHaveLength(1);
    const entry = readFileSync(`${dist}/assets/${scripts.find((n) => n.startsWith("index-"))}`, "utf8");
    expect(entry).not.toContain("Filler for profiling.");
    expect(entry).toMatch(new RegExp(`import\\(\\s*["'\`]\\./${demo[0]?.replace(".", "\\.")}`));
    expect(entry).not.toMatch(new RegExp(`^import[^(]*${demo[0]?.replace(".", "\\.")}`, "m"));
  });

  test("no script evaluates strings as code", () => {
    for (const name of scripts) {
      const code = readFileSync(`${dist}/assets/${name}`, "utf8");
      expect([name, /\beval\(|new Function\(/.test(code)]).toEqual([name, false]);
    }
  });
});
