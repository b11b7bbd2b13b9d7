// The Ask bar and the AI panel on the demo and on the fake desktop bridge.
import { afterEach, describe, expect, test } from "vitest";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { openPage, type OpenedPage, type OpenOptions } from "./fixtures/page";
import type { RecordedCall } from "./fixtures/fakeBridge";

const shots = fileURLToPath(new URL("../../../build/screenshots/", import.meta.url));
mkdirSync(shots, { recursive: true });

let opened: OpenedPage | null = null;

afterEach(async () => {
  const problems = opened?.problems ?? [];
  await opened?.close();
  opened = null;
  expect(problems).toEqual([]);
});

// A smaller sample graph keeps the lit sidebar graph from starving the page's timers.
async function start(options: OpenOptions = {}): Promise<Page> {
  opened = await openPage({ path: "/?nodes=300", ...options });
  opened.page.setDefaultTimeout(20_000);
  await opened.page.locator(".pane").first().waitFor();
  await opened.page.locator(".askbar-root").waitFor({ state: "attached" });
  return opened.page;
}

const panel = (page: Page) => page.getByTestId("ai-panel");
const bar = (page: Page) => page.getByTestId("ask-bar");
const turns = (page: Page) => panel(page).locator(".ai-turn");

interface Probe {
  signals: { kind: string }[];
  chatStore: { get(): { chat: { id: string | null; turns: { state: string; text: string }[] } } };
  commands: { chatLoad(id: string): Promise<{ turns: { state: string }[] }> };
}
const probe = <T>(page: Page, read: (p: Probe) => T | Promise<T>) =>
  page.evaluate(`(${read.toString()})(window.__askProbe)`) as Promise<T>;

const callsOf = (page: Page, cmd: string) =>
  page.evaluate((c) => window.__fakeBridge!.calls.filter((x) => x.cmd === c), cmd) as Promise<RecordedCall[]>;
const channelOf = (call: RecordedCall, key = "events") => (call.args as Record<string, { __channel: number }>)[key]!.__channel;
const send = (page: Page, channel: number, message: unknown) =>
  page.evaluate(([id, m]) => window.__fakeBridge!.send(id as number, m), [channel, message] as const);

const focusedLabel = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? null);

async function askFromBar(page: Page, question: string) {
  // Resting on the bar keeps it awake however slowly the machine types (its box is laid out
  // while hidden; the top edge is above the strip that wakes it).
  const box = (await bar(page).boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + 4);
  await page.keyboard.press("Control+k");
  await expect.poll(() => focusedLabel(page), { timeout: 20_000 }).toBe("Ask your memory");
  await page.keyboard.type(question);
  await page.keyboard.press("Enter");
}

async function askInPanel(page: Page, question: string) {
  const field = panel(page).getByRole("textbox", { name: "Question" });
  await field.fill(question);
  await field.press("Enter");
}

describe("asking on the demo", () => {
  test("mod+K, a question and Enter stream a step, the answer with numbered sources and an answer trace", async () => {
    const page = await start();
    await askFromBar(page, "memory");
    await expect.poll(() => bar(page).isVisible()).toBe(false);
    const turn = turns(page).first();
    await expect.poll(() => turn.locator(".ai-steps li").allTextContents(), { timeout: 20_000 }).toContain("Searching “memory”");
    await turn.locator(".ai-answer").waitFor({ timeout: 20_000 });
    await page.screenshot({ path: `${shots}ai-panel-answering.png` });
    await turn.locator(".ai-actions").waitFor({ timeout: 40_000 });
    await expect.poll(() => turn.locator(".ai-source-n").allTextContents()).toEqual(["1", "2", "3"]);
    // Each citation is a button with its source's number and title.
    const cites = turn.locator(".ai-answer button.qv-cite");
    await expect.poll(() => cites.allTextContents()).toEqual(["1", "2", "3"]);
    const titles = await turn.locator(".ai-source-title").allTextContents();
    for (const [i, title] of titles.entries()) await expect.poll(() => cites.nth(i).getAttribute("title")).toBe(title);
    await page.screenshot({ path: `${shots}ai-panel-answered.png` });
    await expect.poll(() => turn.locator(".ai-steps-summary summary").textContent()).toBe("Searched once, read 1 note");
    await expect.poll(() => probe(page, (p) => p.signals.map((s) => s.kind))).toContain("answer");
    // The first source highlights its note on the graph while hovered.
    await turn.locator(".ai-source").first().hover();
    await expect.poll(() => probe(page, (p) => p.signals.at(-1))).toMatchObject({ kind: "highlight" });
  });

  test("Stop during the tokens gives Stopped., later events change nothing and the chat keeps the stopped turn", async () => {
    const page = await start();
    await askFromBar(page, "memory");
    const turn = turns(page).first();
    await turn.locator(".ai-answer").waitFor({ timeout: 20_000 });
    await panel(page).getByRole("button", { name: "Stop" }).click();
    await turn.getByText("Stopped.").waitFor();
    const stored = () => probe(page, (p) => p.chatStore.get().chat.turns.map((t) => [t.state, t.text]));
    const text = await stored();
    expect(text[0]![1]).not.toBe("");
    await page.waitForTimeout(1500);
    expect(await stored()).toEqual(text);
    await expect.poll(() => turn.locator(".ai-actions").count()).toBe(0);
    const kept = await probe(page, async (p) => (await p.commands.chatLoad(p.chatStore.get().chat.id!)).turns.map((t) => t.state));
    expect(kept).toEqual(["stopped"]);
  });

  test("Save as memory fails on the demo and can be tried again", async () => {
    const page = await start();
    await askFromBar(page, "memory");
    await page.waitForTimeout(5000);
    await page.screenshot({ path: `${shots}debug.png` });
    await turns(page).first().locator(".ai-actions").waitFor({ timeout: 40_000 });
    const save = turns(page).first().getByRole("button", { name: "Save as memory" });
    await save.click();
    const retry = turns(page).first().getByRole("button", { name: "Couldn't save. Try again" });
    await retry.waitFor();
    await expect.poll(() => retry.isEnabled()).toBe(true);
  });

  test("an hour's pause starts a new chat that can continue the old one; the Ask bar with the AI view hidden starts fresh", async () => {
    const page = await start();
    const stop = () => panel(page).getByRole("button", { name: "Stop" }).click();
    await askFromBar(page, "memory");
    await stop();
    const oldId = await probe(page, (p) => p.chatStore.get().chat.id);
    // An hour and a minute later, as far as the page's clock can tell.
    await page.evaluate(() => {
      const real = Date.now.bind(Date);
      Date.now = () => real() + 61 * 60_000;
    });
    await askInPanel(page, "graph");
    const breakLine = panel(page).locator(".ai-break");
    await breakLine.waitFor();
    await expect.poll(() => breakLine.textContent()).toBe("New chat after a break · Continue “memory”");
    await expect.poll(() => turns(page).count()).toBe(1);
    await breakLine.getByRole("button").click();
    await expect.poll(() => probe(page, (p) => p.chatStore.get().chat.id)).toBe(oldId);
    await expect.poll(() => turns(page).locator(".ai-question").allTextContents()).toEqual(["memory", "graph"]);
    await stop();

    // With the explorer shown, the bar's question starts a new chat at once, without a break line.
    await page.getByRole("button", { name: "Explorer" }).first().click();
    await askFromBar(page, "tags");
    await expect.poll(() => turns(page).locator(".ai-question").allTextContents()).toEqual(["tags"]);
    await expect.poll(() => panel(page).locator(".ai-break").count()).toBe(0);
    await expect.poll(() => probe(page, (p) => p.chatStore.get().chat.id)).not.toBe(oldId);
  });
});

const AI_SHOWN = { "quorvane.side.v1": JSON.stringify({ view: "ai", width: 320, collapsed: false }) };
const ASK_PENDING: OpenOptions = { bridge: { replies: { ask: { pending: true }, chats_list: { value: [] } } }, storage: AI_SHOWN };

/** Asks through the fake bridge and answers with these events. */
async function answerWith(page: Page, question: string, events: unknown[]) {
  const before = (await callsOf(page, "ask")).length;
  await askInPanel(page, question);
  await expect.poll(async () => (await callsOf(page, "ask")).length).toBe(before + 1);
  const call = (await callsOf(page, "ask"))[before]!;
  for (const event of events) await send(page, channelOf(call), event);
  return call;
}

const done = (text: string, extra: unknown[] = []) => [
  ...extra,
  { kind: "token", text },
  { kind: "sources", notes: [{ n: 1, note_id: "n1", path: "notes/Plan.md", title: "Plan" }] },
  { kind: "done" },
];

describe("the AI panel on the desktop bridge", () => {
  test("Save as memory reaches Saved to memory and the chat is stored with saved", async () => {
    const page = await start(ASK_PENDING);
    await answerWith(page, "What is the plan?", done("The plan."));
    await turns(page).first().getByRole("button", { name: "Save as memory" }).click();
    await turns(page).first().getByRole("button", { name: "Saved to memory" }).waitFor();
    await expect.poll(() => turns(page).first().getByRole("button", { name: "Saved to memory" }).isDisabled()).toBe(true);
    const [call] = await callsOf(page, "save_answer");
    expect(call!.args).toEqual({ question: "What is the plan?", answer: "The plan.", sources: ["Plan"], session: null });
    await expect
      .poll(async () => ((await callsOf(page, "chat_save")).at(-1)?.args as { chat: { turns: { saved?: string }[] } })?.chat.turns[0]?.saved)
      .toBe("saved");
  });

  test("a discard and the whole answer after a cut stream: the turn, the stored chat and Save as memory hold the whole answer", async () => {
    const page = await start(ASK_PENDING);
    const whole = "Your notes say lentil soup, see [[Plan]].";
    await answerWith(page, "What soup?", [{ kind: "token", text: "Your notes s" }, { kind: "discard" }, ...done(whole)]);
    await expect.poll(() => turns(page).first().locator(".ai-answer").textContent()).toBe("Your notes say lentil soup, see 1.");
    await page.screenshot({ path: `${shots}ai-panel-whole-answer.png` });
    await turns(page).first().getByRole("button", { name: "Save as memory" }).click();
    await turns(page).first().getByRole("button", { name: "Saved to memory" }).waitFor();
    const [call] = await callsOf(page, "save_answer");
    expect((call!.args as { answer: string }).answer).toBe(whole);
    await expect.poll(async () => ((await callsOf(page, "chat_save")).at(-1)?.args as { chat: { turns: { text: string }[] } })?.chat.turns[0]?.text).toBe(whole);
  });

  test("a turn still working is never in a chat_save payload", async () => {
    const page = await start(ASK_PENDING);
    await answerWith(page, "one", done("First."));
    const second = await answerWith(page, "two", [{ kind: "token", text: "partial" }]);
    await panel(page).getByRole("button", { name: "Stop" }).click();
    await answerWith(page, "three", [{ kind: "token", text: "still going" }]);
    await send(page, channelOf(second), { kind: "done" });
    await expect.poll(async () => (await callsOf(page, "chat_save")).length).toBe(2);
    const states = (await callsOf(page, "chat_save")).map((c) => (c.args as { chat: { turns: { state: string }[] } }).chat.turns.map((t) => t.state));
    expect(states).toEqual([["done"], ["done", "stopped"]]);
    expect((await callsOf(page, "answer_cancel")).length).toBe(1);
  });

  test("Continue in Claude Code only for the engine's own resume forms; it types exactly that into a terminal", async () => {
    const page = await start(ASK_PENDING);
    const cfg = '--mcp-config "/home/u/.config/quorvane/mcp.json"';
    const cases: [string, string, boolean][] = [
      ["s-1", `claude --resume s-1 ${cfg}`, true],
      ["s-2", `"/opt/claude code/claude" --resume s-2 ${cfg}`, true],
      ["s-3", `claude --resume s-3 ${cfg} --model sonnet`, true],
      ["s-4", `claude --resume s-4 ${cfg}; rm -rf ~`, false],
      ["s-5", `claude --resume s-5 --mcp-config "$(curl x)"`, false],
      ["s-6", `claude --resume s-6 ${cfg}\nrm -rf ~`, false],
      ["s-7", `claude --resume other ${cfg}`, false],
    ];
    for (const [id, resume] of cases) {
      await answerWith(page, `question ${id}`, done(`Answer ${id}.`, [{ kind: "session", agent: "Claude Code", id, resume }]));
    }
    await turns(page).nth(cases.length - 1).locator(".ai-actions").waitFor();
    for (const [i, [id, , offered]] of cases.entries()) {
      const turn = turns(page).nth(i);
      const cont = turn.getByRole("button", { name: "Continue in Claude Code" });
      expect([id, await cont.count()]).toEqual([id, offered ? 1 : 0]);
      await expect.poll(() => turn.getByRole("button", { name: "Copy the resume command" }).count()).toBe(1);
      if (offered) await expect.poll(() => cont.getAttribute("data-tip")).toBe(`Resume Claude Code session ${id}`);
    }
    await turns(page).nth(2).getByRole("button", { name: "Continue in Claude Code" }).click();
    await expect
      .poll(() =>
        page.evaluate(() => {
          const raw = localStorage.getItem("quorvane.workspace.v1") ?? "";
          const runs = [...raw.matchAll(/"run":("(?:[^"\\]|\\.)*")/g)].map((m) => JSON.parse(m[1]!) as string);
          return runs;
        }),
      )
      .toEqual([cases[2]![1]]);
    await page.getByText("Claude", { exact: true }).first().waitFor();
  });

  test("header model, history groups, filter and a delete that needs two clicks within 3 s", async () => {
    const now = Date.now();
    const day = 86_400_000;
    const chats = [
      { id: "c1", title: "Plan budget", created: now, updated: now - 60_000, turns: 2 },
      { id: "c2", title: "", created: now, updated: now - day, turns: 1 },
      { id: "c3", title: "Old talk", created: now, updated: now - 40 * day, turns: 3 },
    ];
    const settings = (on: boolean) => ({
      value: {
        cortex: "/home/u/cortex",
        recent_cortexes: [],
        shell: "",
        default_shell: { program: "/bin/bash", args: [], name: "bash" },
        agent_command: "",
        ollama_url: "",
        default_ollama_url: "http://localhost:11434",
        ollama_model: "",
        answer_provider: "claude_code",
        anthropic_key: "none",
        anthropic_model: "",
        default_anthropic_model: "",
        anthropic_workspace_id: "",
        known_anthropic_models: [],
        claude_code_command: "claude",
        claude_code_found: true,
        claude_code_model: "sonnet",
        answers_on: on,
        user_name: "Tester",
      },
    });
    opened = await openPage({
      clock: true,
      bridge: { replies: { chats_list: { value: chats }, settings: [settings(false), settings(false), settings(true)] } },
      storage: { "quorvane.side.v1": JSON.stringify({ view: "ai", width: 320, collapsed: false }) },
    });
    const page = opened.page;
    page.setDefaultTimeout(20_000);
    await panel(page).waitFor();
    await expect.poll(() => panel(page).locator(".ai-model").count()).toBe(0);
    // "Recent chats" lists the three most recent.
    await expect.poll(() => panel(page).locator(".ai-recent-row .ai-row-title").allTextContents()).toEqual(["Plan budget", "Untitled chat", "Old talk"]);
    await panel(page).getByRole("button", { name: "Chats" }).click();
    await expect.poll(() => panel(page).locator(".ai-history-group h4").allTextContents()).toEqual(["Today", "Yesterday", "Earlier"]);
    await expect.poll(() => panel(page).locator(".ai-history-open .ai-row-time").first().textContent()).toBe("1 min ago · 2 questions");
    await panel(page).getByRole("textbox", { name: "Find a chat" }).fill("budget PLAN");
    await expect.poll(() => panel(page).locator(".ai-row-title").allTextContents()).toEqual(["Plan budget"]);
    await panel(page).getByRole("textbox", { name: "Find a chat" }).fill("nothing");
    await panel(page).getByText("No chat is called that.").waitFor();
    await panel(page).getByRole("textbox", { name: "Find a chat" }).press("Escape");
    const row = panel(page).locator(".ai-history-row").first();
    await row.getByRole("button", { name: "Delete" }).click();
    await row.getByRole("button", { name: "Delete?" }).waitFor();
    await page.clock.runFor(3100);
    await row.getByRole("button", { name: "Delete" }).click();
    await row.getByRole("button", { name: "Delete?" }).click();
    await expect.poll(async () => (await callsOf(page, "chat_delete")).map((c) => c.args)).toEqual([{ id: "c1" }]);

    // Shown again, the header reads the settings afresh.
    await page.getByRole("button", { name: "Explorer" }).first().click();
    await page.getByRole("button", { name: "AI" }).first().click();
    await expect.poll(() => panel(page).locator(".ai-model").textContent()).toBe("Claude Code · sonnet");
  });
});

const READY = { value: { available: true, reason: null, model_installed: true, model_bytes: 0 } };
const dictationBridge = (status = READY): OpenOptions => ({
  bridge: { replies: { dictation_status: status, ask: { pending: true }, chats_list: { value: [] } } },
});
const notice = (page: Page) => page.locator(".askbar-card");

async function pressMic(page: Page, holdMs: number, during?: () => Promise<void>) {
  const mic = bar(page).getByRole("button", { name: "Hold to talk" });
  const box = (await mic.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const started = (await callsOf(page, "dictation_start")).length;
  if (holdMs === 0) {
    // A short press is down and up in one task: a loaded machine could otherwise hold the
    // button longer than a short press lasts between two separate mouse events.
    await mic.evaluate((button) => {
      const at = { bubbles: true, cancelable: true, composed: true, pointerId: 1, pointerType: "mouse", isPrimary: true, button: 0 };
      button.dispatchEvent(new PointerEvent("pointerdown", { ...at, buttons: 1 }));
      button.dispatchEvent(new PointerEvent("pointerup", { ...at, buttons: 0 }));
    });
  } else {
    await page.mouse.down();
    await expect.poll(async () => (await callsOf(page, "dictation_start")).length, { timeout: 20_000 }).toBe(started + 1);
    await during?.();
    await page.waitForTimeout(holdMs);
    await page.mouse.up();
  }
  await expect.poll(async () => (await callsOf(page, "dictation_start")).length, { timeout: 20_000 }).toBe(started + 1);
}

async function endDictation(page: Page, events: unknown[] = []) {
  const call = (await callsOf(page, "dictation_start")).at(-1)!;
  for (const event of [...events, { kind: "end" }]) await send(page, channelOf(call), event);
}

describe("the Ask bar", () => {
  test("a short hold without words explains holding; a long one says it caught nothing", async () => {
    const page = await start(dictationBridge());
    await page.keyboard.press("Control+k");
    await pressMic(page, 0);
    await expect.poll(async () => (await callsOf(page, "dictation_stop")).length, { timeout: 20_000 }).toBe(1);
    await endDictation(page);
    await expect.poll(() => notice(page).textContent()).toBe("Hold to talk, and let go to ask.");

    await pressMic(page, 600);
    await expect.poll(async () => (await callsOf(page, "dictation_stop")).length, { timeout: 20_000 }).toBe(2);
    await endDictation(page);
    await expect.poll(() => notice(page).textContent()).toBe("Didn't catch that.");
  });

  test("Ctrl+Space dictates after the typed text, shows the meter and asks on release", async () => {
    const page = await start(dictationBridge());
    await page.keyboard.press("Control+k");
    await page.keyboard.type("About the budget");
    await page.keyboard.down("Control");
    await page.keyboard.down("Space");
    await expect.poll(async () => (await callsOf(page, "dictation_start")).length, { timeout: 20_000 }).toBe(1);
    const channel = channelOf((await callsOf(page, "dictation_start"))[0]!);
    await page.getByTestId("level-meter").waitFor();
    await expect.poll(() => page.getByTestId("level-meter").locator("span").count()).toBe(28);
    await send(page, channel, { kind: "level", value: 0.8 });
    await send(page, channel, { kind: "text", committed: "what is", partial: "the plan" });
    const field = bar(page).getByRole("textbox", { name: "Ask your memory" });
    await expect.poll(() => field.inputValue()).toBe("About the budget what is the plan");
    await expect.poll(() => field.getAttribute("placeholder")).toBe("Listening…");
    await page.screenshot({ path: `${shots}ask-bar-dictating.png` });
    await page.keyboard.up("Space");
    await page.keyboard.up("Control");
    await expect.poll(async () => (await callsOf(page, "dictation_stop")).length, { timeout: 20_000 }).toBe(1);
    await send(page, channel, { kind: "text", committed: "what is the plan", partial: "" });
    await send(page, channel, { kind: "end" });
    await expect.poll(async () => (await callsOf(page, "ask")).map((c) => (c.args as { question: string }).question)).toEqual([
      "About the budget what is the plan",
    ]);
    await expect.poll(() => bar(page).isVisible()).toBe(false);
    await turns(page).first().waitFor();
  });

  test("the speech model card offers the download and shows its progress", async () => {
    const page = await start({
      bridge: {
        replies: {
          dictation_status: { value: { available: true, reason: null, model_installed: false, model_bytes: 147_964_211 } },
          dictation_download: { pending: true },
        },
      },
    });
    await page.keyboard.press("Control+k");
    await bar(page).getByRole("button", { name: "Hold to talk" }).click();
    await expect
      .poll(() => notice(page).locator("p").textContent())
      .toBe("Dictation runs on this computer, so nothing you say leaves it. It needs a speech model first, a one-time 148 MB download.");
    await notice(page).getByRole("button", { name: "Download" }).click();
    await expect.poll(async () => (await callsOf(page, "dictation_download")).length).toBe(1);
    const call = (await callsOf(page, "dictation_download"))[0]!;
    await send(page, channelOf(call, "progress"), [42, 100]);
    await expect.poll(() => notice(page).locator("p").textContent()).toBe("Downloading the speech model… 42%");
    await page.evaluate((i) => window.__fakeBridge!.settle(i, { value: null }), call.index);
    await expect.poll(() => notice(page).textContent()).toBe("Ready. Hold the mic, or Ctrl+Space, and speak.");
  });

  test("the bar wakes in the bottom strip and sleeps 2 s after the last activity", async () => {
    opened = await openPage({ clock: true, bridge: {} });
    const page = opened.page;
    page.setDefaultTimeout(20_000);
    await page.locator(".askbar-root").waitFor({ state: "attached" });
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 5000);
    const main = (await page.locator(".app-main").boundingBox())!;
    await page.mouse.move(main.x + main.width / 2, main.y + main.height - 10);
    await page.clock.runFor(350);
    await expect.poll(() => bar(page).isVisible()).toBe(true);
    expect(await focusedLabel(page)).not.toBe("Ask your memory");
    await page.mouse.move(main.x + main.width / 2, main.y + 100);
    await page.clock.runFor(1800);
    await expect.poll(() => bar(page).isVisible()).toBe(true);
    await page.clock.runFor(600);
    await expect.poll(() => bar(page).isVisible()).toBe(false);

    // Typing is activity; Escape in the bar closes it.
    await page.keyboard.press("Control+k");
    await page.clock.runFor(50);
    await expect.poll(() => focusedLabel(page)).toBe("Ask your memory");
    await page.clock.runFor(1500);
    await page.keyboard.type("x");
    await page.clock.runFor(1500);
    await expect.poll(() => bar(page).isVisible()).toBe(true);
    await page.keyboard.press("Escape");
    await expect.poll(() => bar(page).isVisible()).toBe(false);
  });
});
