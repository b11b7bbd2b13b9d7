// Live preview in Chromium: hidden marks, wiki links, task boxes, callouts, tables, math,
// diagrams and images, on the demo notes and on the fake desktop bridge.
import { afterEach, describe, expect, test } from "vitest";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { openPage, type OpenedPage, type OpenOptions } from "./fixtures/page";

let opened: OpenedPage | null = null;

afterEach(async () => {
  const problems = opened?.problems ?? [];
  await opened?.close();
  opened = null;
  expect(problems).toEqual([]);
});

const layoutOf = (paths: string[]) =>
  JSON.stringify({
    v: 2,
    recent: ["ga"],
    root: { type: "group", id: "ga", tabs: paths.map((path) => ({ kind: "note", path })), active: 0 },
  });

const editor = (page: Page) => page.locator(".tab-body:not([hidden]) .cm-content");
const line = (page: Page, n: number) => editor(page).locator(".cm-line").nth(n);
/** The shown editor's document text (live preview hides marks, so the drawn lines are not the text). */
const docText = (page: Page) =>
  page.evaluate(() => {
    const content = document.querySelector(".tab-body:not([hidden]) .cm-content") as
      (Element & { cmTile?: { root?: { view?: { state: { doc: { toString(): string } } } } } }) | null;
    return content?.cmTile?.root?.view?.state.doc.toString() ?? "";
  });

/** Opens a demo note in the editor. */
async function demo(path: string, theme: "dark" | "light" = "dark"): Promise<Page> {
  opened = await openPage({
    colorScheme: theme,
    storage: { "quorvane.workspace.v1": layoutOf([path]), "quorvane.side.v1": '{"width":240}' },
  });
  opened.page.setDefaultTimeout(20_000);
  await editor(opened.page).waitFor();
  return opened.page;
}

/** What `read_note` answers for a note. */
function noteView(path: string, content: string) {
  const title = /^# (.*)$/m.exec(content)?.[1] ?? path.replace(/\.md$/, "");
  return {
    summary: {
      id: path,
      path,
      title,
      folder: "user",
      kind: null,
      status: null,
      source: null,
      created: null,
      updated: null,
      review_due: null,
    },
    content,
    writable: true,
    tags: [],
    backlinks: [],
    outgoing: [],
  };
}

const treeOf = (paths: string[]) =>
  paths.map((p) => ({ path: p, name: p, is_dir: false, folder: "user", children: [] }));

/** Opens one note on the fake bridge. */
async function bridged(
  path: string,
  content: string,
  replies: Record<string, unknown> = {},
  options: Partial<OpenOptions> = {},
): Promise<Page> {
  const view = noteView(path, content);
  opened = await openPage({
    ...options,
    storage: { "quorvane.workspace.v1": layoutOf([path]) },
    bridge: {
      replies: {
        tree: { value: treeOf([path]) },
        tags: { value: [] },
        read_note: { value: view },
        ...replies,
      } as never,
    },
  });
  opened.page.setDefaultTimeout(20_000);
  await editor(opened.page).waitFor();
  return opened.page;
}

describe("the demo reading list", () => {
  test("table alignment, folded callout, task toggle and marks on and off the cursor line", async () => {
    const page = await demo("Reading list.md");
    const table = editor(page).locator("table.qv-table");
    await table.waitFor();
    expect(
      await table.locator("th").evaluateAll((cells) => cells.map((c) => (c as HTMLElement).style.textAlign)),
    ).toEqual(["left", "right", "center"]);
    await expect.poll(() => table.locator("tbody tr").count()).toBe(2);

    // The "-" callout starts folded: its body line is not drawn; the chevron opens it.
    await expect.poll(() => editor(page).getByText("Read with a pencil.").count()).toBe(0);
    await editor(page).getByRole("button", { name: "Unfold" }).click();
    await editor(page).getByText("Read with a pencil.").waitFor();

    // Marks: the bold text shows without its stars away from the cursor.
    const para = editor(page).locator(".cm-line", { hasText: "Books and papers" });
    await expect.poll(() => para.textContent()).toContain("worth a second read, with notes as I go.");
    await para.click();
    await expect.poll(() => para.textContent()).toContain("**second read**");

    // A task box writes "[x]".
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    const box = editor(page).locator("input.qv-task-box").nth(1);
    await expect.poll(() => box.isChecked()).toBe(false);
    await box.click();
    await expect.poll(() => editor(page).locator("input.qv-task-box").nth(1).isChecked()).toBe(true);
    await editor(page)
      .locator(".cm-line", { hasText: "The Timeless Way" })
      .click({ position: { x: 400, y: 5 } });
    await expect.poll(() => editor(page).locator(".cm-line", { hasText: "The Timeless Way" }).textContent()).toBe(
      "- [x] The Timeless Way of Building",
    );
  });
});

describe("wiki links and callouts", () => {
  const text = [
    "# Links",
    "",
    "A [[Plan#Budget]] and [[#Budget]] and [[Plan|the plan]] and `[[Plan]]`.",
    "",
    "> [!faq]- Questions",
    "> Hidden answer",
    "",
    "> [!tip]",
    "> Shown tip",
    "",
    "end",
  ].join("\n");

  test("away from the cursor links show their display text; a folded faq callout opens for the cursor", async () => {
    const page = await bridged("Links.md", text);
    await editor(page).locator(".cm-line", { hasText: "end" }).click();
    await expect.poll(() => line(page, 2).textContent()).toBe("A Plan › Budget and Budget and the plan and [[Plan]].");
    const faq = editor(page).locator(".qv-callout-first").first();
    await expect.poll(() => faq.locator("svg.qv-callout-icon").getAttribute("data-icon")).toBe("question");
    await expect.poll(() => faq.textContent()).toBe("Questions");
    await expect.poll(() => editor(page).getByText("Hidden answer").count()).toBe(0);
    // Without a title the type names the callout.
    await expect.poll(() => editor(page).locator(".qv-callout-first").nth(1).textContent()).toBe("Tip");
    // The cursor moved into the hidden body shows it.
    await editor(page).locator(".qv-callout-title", { hasText: "Questions" }).click();
    await page.keyboard.press("End");
    await page.keyboard.press("ArrowRight");
    await editor(page).getByText("Hidden answer").waitFor();
  });
});

describe("tables", () => {
  test("a table is rewritten once the cursor leaves it; Tab appends a row", async () => {
    const page = await bridged("T.md", "# T\n\n| a | b |\n|:-:|--|\n| né | x |\n\nafter\n", {
      save_note: { value: null },
    });
    // A click on a cell puts the cursor at its text in the source.
    await editor(page).locator("table.qv-table td").first().click();
    await page.keyboard.type("z");
    // Still the source while the cursor stays in it.
    await expect.poll(() => line(page, 4).textContent()).toBe("| zné | x |");
    await editor(page).locator(".cm-line", { hasText: "after" }).click();
    await expect
      .poll(() => editor(page).locator("table.qv-table td").allTextContents())
      .toEqual(["zné", "x"]);
    await editor(page).locator("table.qv-table td").nth(1).click();
    const lines = await editor(page).locator(".cm-line").allTextContents();
    expect(lines.slice(2, 5)).toEqual(["|  a  | b   |", "| :-: | --- |", "| zné | x   |"]);
    // Tab in the last cell appends a row and moves there.
    await page.keyboard.press("Tab");
    await page.keyboard.type("q");
    expect((await editor(page).locator(".cm-line").allTextContents())[5]).toBe("| q| |");
    // Shift+Tab in the first cell does nothing: the next key types at the same place.
    await editor(page).locator(".cm-line", { hasText: "after" }).click();
    await editor(page).locator("table.qv-table th").first().click();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.type("w");
    expect((await docText(page)).split("\n")[2]).toBe("|  wa  | b   |");
  });

  test.each([
    ["the editor loses the focus", "blur"],
    ["the tab closes", "close"],
  ])("a table edited and left as %s is saved aligned", async (_name, how) => {
    const page = await bridged("T.md", "# T\n\n| a | b |\n|--|--|\n| né | x |\n\nafter\n", {
      save_note: { value: null },
    });
    await editor(page).locator("table.qv-table td").first().click();
    await page.keyboard.type("z");
    if (how === "blur") await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    else await page.locator(".tab").first().getByRole("button", { name: /close/i }).click();
    const saved = async () =>
      (await page.evaluate(() => window.__fakeBridge?.calls.filter((c) => c.cmd === "save_note").map((c) => (c.args as { content: string }).content) ?? [])).at(-1);
    await expect.poll(saved).toBe("# T\n\n| a   | b   |\n| --- | --- |\n| zné | x   |\n\nafter\n");
  });
});

describe("math, diagrams and images", () => {
  test("the field notes draw KaTeX and a mermaid diagram with no policy violation", async () => {
    const page = await demo("Field notes.md");
    await editor(page).locator(".katex").first().waitFor();
    const svg = editor(page).locator(".qv-diagram svg");
    await svg.waitFor();
    await expect.poll(() => svg.getAttribute("id")).toMatch(/^quorvane-diagram-/);
  });

  test("the landing note shows its image from a blob URL; nothing leaves the loopback", async () => {
    const page = await demo("Quorvane landing page.md");
    await editor(page).locator('img[src^="blob:"]').waitFor();
    // Hashtags are coloured; the one in code stays text.
    await expect.poll(() => editor(page).locator(".qv-hashtag").allTextContents()).toEqual(["#quorvane", "#draft"]);
    expect(
      opened?.requests.filter(
        (url) => !url.startsWith("http://127.0.0.1") && !url.startsWith("blob:") && !url.startsWith("data:"),
      ),
    ).toEqual([]);
  });

  test("a missing image, a remote image and a script in a diagram label", async () => {
    const page = await bridged(
      "Notes/a.md",
      '# A\n\n![x](../assets/x.png)\n\n![r](https://example.org/a.png)\n\n```mermaid\ngraph LR\n  A["<script>window.__ran=1</script>"] --> B\n```\n\nend\n',
      { read_asset: { error: "not_found: no such file" } },
    );
    await editor(page).getByText("Missing image: assets/x.png").waitFor();
    await expect.poll(() => editor(page).getByText("![r](https://example.org/a.png)").count()).toBe(1);
    await editor(page).locator(".qv-diagram svg").waitFor();
    expect(await page.evaluate(() => (window as { __ran?: number }).__ran)).toBeUndefined();
    expect(opened?.requests.some((url) => url.includes("example.org"))).toBe(false);
  });
});

describe("embedded notes", () => {
  test("a self-embedding note shows three levels, then a plain link; unknown notes and headings say so", async () => {
    const page = await bridged(
      "Self.md",
      "# Self\n\nTop text\n\n![[Self]]\n\n![[Ghost]]\n\n![[#Nope]]\n\nend\n",
    );
    const embeds = editor(page).locator(".qv-embed");
    await expect.poll(() => embeds.count()).toBe(3);
    const self = embeds.nth(0);
    await self.locator(".qv-embed-head").waitFor();
    await expect.poll(() => self.locator(".qv-embed-head").textContent()).toBe("Self");
    // Each level embeds the note twice (itself and its own "#Nope"): two second levels, four
    // third levels that end in plain links instead of a fourth.
    await expect.poll(() => self.locator(".qv-embed-body > blockquote").count()).toBe(2);
    const third = self.locator(".qv-embed-body > blockquote > blockquote");
    await expect.poll(() => third.count()).toBe(4);
    await expect.poll(() => self.locator("blockquote blockquote blockquote").count()).toBe(0);
    await expect.poll(() => third.first().locator(".qv-answer-note").allTextContents()).toEqual([
      "Self",
      "Ghost",
      "Nope",
    ]);
    await expect.poll(() => embeds.nth(1).textContent()).toBe("No note called “Ghost” yet.");
    const nope = embeds.nth(2);
    await nope.locator(".qv-embed-head").waitFor();
    await expect.poll(() => nope.locator(".qv-embed-head").textContent()).toBe("Self › Nope");
    await expect.poll(() => nope.locator(".qv-embed-message").textContent()).toBe(
      "No heading “Nope” in this note; here is all of it.",
    );
    await expect.poll(() => nope.locator(".qv-embed-body > p").first().textContent()).toBe("Top text");
  });

  test("an embed is drawn again when the watcher reports the note it shows", async () => {
    const host = noteView("Host.md", "# Host\n\n![[Other#Part]]\n\nend\n");
    const other = (text: string) => ({ value: noteView("Other.md", `# Other\n\n## Part\n\n${text}\n`) });
    const page = await bridged("Host.md", "", {
      tree: { value: treeOf(["Host.md", "Other.md"]) },
      read_note: [{ value: host }, other("first words")],
    });
    const embed = editor(page).locator(".qv-embed");
    await embed.getByText("first words").waitFor();
    await expect.poll(() => embed.locator(".qv-embed-head").textContent()).toBe("Other › Part");
    await page.evaluate((reply) => {
      window.__fakeBridge?.setReply("read_note", reply as never);
      window.__fakeBridge?.emit("cortex-changed", ["Unrelated.md"]);
    }, other("second words"));
    await page.waitForTimeout(300);
    await expect.poll(() => embed.getByText("first words").count()).toBe(1);
    await page.evaluate(() => window.__fakeBridge?.emit("cortex-changed", ["Other.md"]));
    await embed.getByText("second words").waitFor();
  });

  test("a click on an embed's header opens the note at that heading", async () => {
    const host = noteView("Host.md", "# Host\n\n![[Other#Part]]\n\nend\n");
    const other = { value: noteView("Other.md", `# Other\n\n${"filler\n\n".repeat(60)}## Part\n\nthe part\n`) };
    const page = await bridged("Host.md", "", {
      tree: { value: treeOf(["Host.md", "Other.md"]) },
      read_note: [{ value: host }, other, other],
    });
    const head = editor(page).locator(".qv-embed-head");
    await expect.poll(() => head.textContent()).toBe("Other › Part");
    await head.click();
    await expect.poll(() => page.locator(".tab-title").allTextContents()).toEqual(["Host", "Other"]);
    await expect.poll(() => page.locator(".tab-body:not([hidden]) .qv-jump-flash").textContent()).toBe("## Part");
  });
});

describe("attachments", () => {
  test("at +14 with the clock fixed, pasting image.png stores a UTC-stamped name and links it from the note's folder", async () => {
    const page = await bridged(
      "Notes/a.md",
      "# A\n\n",
      {
        import_asset: [{ value: "assets/pasted-20260304-203015.png" }, { value: "files/list.txt" }],
        read_asset: { error: "not_found: no such file" },
        save_note: { value: null },
      },
      { timezoneId: "Pacific/Kiritimati" },
    );
    // 20:30:15 UTC is 10:30:15 the next day at +14.
    await page.clock.setFixedTime(new Date("2026-03-04T20:30:15Z"));
    expect(await page.evaluate(() => new Date().getDate())).toBe(5);
    await editor(page).click();
    await page.keyboard.press("Control+End");
    await editor(page).evaluate((el) => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array([137, 80, 78, 71])], "image.png", { type: "image/png" }));
      data.items.add(new File(["a list"], "list.txt", { type: "text/plain" }));
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await expect
      .poll(() => docText(page))
      .toBe(
        "# A\n\n![pasted-20260304-203015](../assets/pasted-20260304-203015.png)\n[list.txt](../files/list.txt)",
      );
    const imports = await page.evaluate(() =>
      window.__fakeBridge?.calls
        .filter((c) => c.cmd === "import_asset")
        .map((c) => [c.headers["x-file-name"], c.bytes?.length]),
    );
    expect(imports).toEqual([
      ["pasted-20260304-203015.png", 4],
      ["list.txt", 6],
    ]);
    // The strip lists both, the unreadable image marked missing.
    const strip = page.getByRole("region", { name: "Files in this note" });
    await expect
      .poll(() => strip.locator(".qv-attachment-name").allTextContents())
      .toEqual(["pasted-20260304-203015.png", "list.txt"]);
    await expect
      .poll(() => strip.locator(".qv-attachment").first().getAttribute("data-tip"))
      .toBe("assets/pasted-20260304-203015.png (not found)");
    await expect.poll(() => strip.locator(".qv-attachment-ext").nth(1).textContent()).toBe("TXT");
  });
});

describe("screenshots", () => {
  for (const theme of ["dark", "light"] as const) {
    const shots = fileURLToPath(new URL("../../../build/screenshots/", import.meta.url));

    test(`live preview of the reading list, ${theme}`, async () => {
      mkdirSync(shots, { recursive: true });
      const page = await demo("Reading list.md", theme);
      await editor(page).locator("table.qv-table").waitFor();
      await editor(page).locator(".qv-callout-first").first().scrollIntoViewIfNeeded();
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: `${shots}live-preview-${theme}.png` });
    });

    test(`live preview of an embedded note and the files strip, ${theme}`, async () => {
      mkdirSync(shots, { recursive: true });
      let page = await demo("Field notes.md", theme);
      const embed = editor(page).locator(".qv-embed");
      await embed.getByText("A Pattern Language").first().waitFor();
      await expect.poll(() => embed.locator(".qv-embed-head").textContent()).toBe("Reading list › Books");
      // The diagram above it changes its place as it draws.
      await editor(page).locator(".qv-diagram svg").waitFor();
      await embed.scrollIntoViewIfNeeded();
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: `${shots}live-preview-embed-${theme}.png` });
      await opened?.close();
      opened = null;
      page = await demo("Quorvane landing page.md", theme);
      const strip = page.getByRole("region", { name: "Files in this note" });
      await strip.locator("img").waitFor();
      await expect.poll(() => strip.locator(".qv-attachment-name").allTextContents()).toEqual(["photo-0.svg"]);
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: `${shots}live-preview-files-${theme}.png` });
    });

    test(`live preview of math and a diagram, ${theme}`, async () => {
      mkdirSync(shots, { recursive: true });
      const page = await demo("Field notes.md", theme);
      await editor(page).locator(".qv-diagram svg").waitFor();
      await editor(page).locator(".katex").first().waitFor();
      await editor(page).locator(".qv-diagram").scrollIntoViewIfNeeded();
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: `${shots}live-preview-math-${theme}.png` });
    });
  }
});
