// Asking in the real program, answered by a loopback server that speaks Ollama's chat protocol
// (streamed NDJSON): its first turn calls the search tool, its second answers from what the
// search returned and cites the note. The answer streams into the panel (the server holds the
// rest of it until the page has shown the first part), its source opens the cited note, and the
// notes the answer used are lit on the graph.
import { writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { join } from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import { By, Key, launch, waitFor, type Desktop } from "./fixtures/desktop";

let app: Desktop | null = null;
let server: Server | null = null;
afterEach(async () => {
  await app?.close();
  app = null;
  server?.closeAllConnections();
  await new Promise((r) => server?.close(r) ?? r(undefined));
  server = null;
});

interface ChatRequest {
  model: string;
  stream: boolean;
  tools?: { function: { name: string } }[];
  messages: { role: string; content: string; tool_name?: string }[];
}

const FIRST = "The launch is on Friday 9 January";
const REST = ", after the review. See [[Launch plan]].";

/** An Ollama stand-in on a free loopback port: the chat requests it got, and a gate for the rest. */
async function ollama() {
  const requests: ChatRequest[] = [];
  let release: () => void = () => undefined;
  const gate = new Promise<void>((r) => (release = r));
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += String(c)));
    req.on("end", () => {
      if (req.url === "/api/tags") {
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ models: [{ name: "fake-llm:latest" }] }));
        return;
      }
      if (req.method !== "POST" || req.url !== "/api/chat") {
        res.writeHead(404).end();
        return;
      }
      const request = JSON.parse(body) as ChatRequest;
      requests.push(request);
      res.writeHead(200, { "Content-Type": "application/x-ndjson" });
      const line = (content: string, extra: object = {}, done = false) =>
        res.write(
          `${JSON.stringify({ model: request.model, message: { role: "assistant", content, ...extra }, done })}\n`,
        );
      const result = request.messages.find((m) => m.role === "tool");
      if (result === undefined) {
        line("", { tool_calls: [{ function: { name: "search", arguments: { query: "launch date" } } }] });
        res.end(
          `${JSON.stringify({ model: request.model, message: { role: "assistant", content: "" }, done: true })}\n`,
        );
        return;
      }
      // The answer rests on what the search returned; without the note there is nothing to cite.
      if (!result.content.includes("Launch plan")) {
        line("Nothing found.", {}, true);
        res.end();
        return;
      }
      line(FIRST);
      void gate.then(() => {
        line(REST);
        res.end(
          `${JSON.stringify({ model: request.model, message: { role: "assistant", content: "" }, done: true })}\n`,
        );
      });
    });
  });
  await new Promise<void>((r) => server!.listen(0, "127.0.0.1", r));
  const address = server.address();
  const port = typeof address === "object" && address !== null ? address.port : 0;
  return { url: `http://127.0.0.1:${port}`, requests, release };
}

interface GraphNode {
  id: string;
  title?: string;
  path?: string;
}

describe("ask", () => {
  test("an answer streams from the Ollama server, its source opens the note, its notes light up on the graph", async () => {
    const model = await ollama();
    app = await launch({
      settings: { answer_provider: "ollama", ollama_url: model.url, ollama_model: "fake-llm" },
    });
    const a = app;
    // Notes written by another process, then indexed by the program.
    writeFileSync(
      join(a.cortex, "Launch plan.md"),
      "# Launch plan\n\nThe launch date is Friday 9 January, after the review.\n",
    );
    writeFileSync(join(a.cortex, "Groceries.md"), "# Groceries\n\nApples, bread and coffee.\n");
    writeFileSync(join(a.cortex, "Team.md"), "# Team\n\nAda runs the [[Launch plan]].\n");
    const graph = async () =>
      a.run<{ nodes: GraphNode[] }>("return window.__QUORVANE_BRIDGE__.invoke('graph');");
    const plan = await waitFor("the notes in the graph", async () => {
      const nodes = (await graph()).nodes;
      return nodes.length >= 3 ? nodes.find((n) => n.title === "Launch plan") : undefined;
    });

    await (await a.find('button[aria-label="Open the Ask bar"]')).click();
    // The bar takes the focus once it has slid in.
    await waitFor("the Ask bar's focus", () =>
      a.run<boolean>("return document.activeElement?.getAttribute('aria-label') === 'Ask your memory';"),
    );
    await a.driver.actions().sendKeys("When is the launch?", Key.ENTER).perform();

    const answer = () =>
      a.run<string>(
        "return document.querySelector('[data-testid=\"ai-panel\"] .ai-turn .ai-answer')?.textContent ?? '';",
      );
    // The first part shows while the server still holds the rest: the answer streams.
    await waitFor("the first part of the answer", async () => (await answer()).includes(FIRST), 30_000);
    expect(await answer()).not.toContain("after the review");
    model.release();
    await waitFor("the whole answer", async () => (await answer()).includes("after the review"), 30_000);
    // The sources may render after the text that ends the answer.
    const source = await a.find('[data-testid="ai-panel"] .ai-turn .ai-source');
    await waitFor(
      "the answer's source to name the note",
      async () =>
        (await a.run<string>(
          "return arguments[0].textContent;",
          await source.findElement(By.css(".ai-source-title")),
        )) === "Launch plan",
    );

    // The model was offered the tools, and its search found the note.
    expect(model.requests.length).toBe(2);
    expect(model.requests[0]!.model).toBe("fake-llm");
    expect(model.requests[0]!.tools?.map((t) => t.function.name)).toContain("search");
    expect(model.requests[1]!.messages.find((m) => m.role === "tool")?.content).toContain("Launch plan");

    // The notes the answer used are lit on a graph the page shows.
    const lit = await waitFor("the cited note lit on the graph", () =>
      a.run<Record<string, number> | false>(
        `const probe = window.__graphProbe;
         if (!probe) return false;
         for (const name of probe.names()) {
           const p = probe.get(name);
           const lit = Object.fromEntries((p?.nodes ?? []).filter((n) => n.lit > 0).map((n) => [n.id, n.lit]));
           if (lit[arguments[0]] > 0) return lit;
         }
         return false;`,
        plan.id,
      ),
    );
    expect(Object.keys(lit)).toContain(plan.id);

    await source.click();
    await waitFor(
      "the cited note's tab",
      async () =>
        (
          await a.driver.findElements(
            By.xpath(
              "//*[@role='tab' and @aria-selected='true']/*[@class='tab-title' and normalize-space()='Launch plan']",
            ),
          )
        ).length > 0,
    );
    await waitFor("the note's text from disk in the editor", async () =>
      (
        await a.run<string>(
          "return [...document.querySelectorAll('.cm-content')].map((e) => e.textContent).join('\\n');",
        )
      ).includes("Friday 9 January"),
    );
    await a.shot("ask");
  });
});
