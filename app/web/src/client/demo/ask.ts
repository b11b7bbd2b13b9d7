// The demo's canned answer: it searches the sample graph, lights the trail and streams a fixed
// reply with the timing of a real answer, so the AI panel and the graph can be shown off.
import type { AskEvent, AskSource } from "../types";
import { searchSampleGraph, traceOf, type SampleGraph } from "./graph";

export const NOTHING_MATCHES = "Nothing in the demo cortex matches that.";

function cite(source: AskSource | undefined): string {
  return source === undefined ? "" : ` [[${source.title}]]`;
}

export function cannedAnswer(sources: readonly AskSource[]): string {
  if (sources.length === 0) return NOTHING_MATCHES;
  return [
    `In the desktop app, a model you choose answers from your own notes.${cite(sources[0])} It works in three steps:`,
    "",
    `1. It searches your cortex by keywords and by meaning.${cite(sources[1])}`,
    "2. It reads the notes that matter and follows their links.",
    `3. It answers with citations to the notes it used.${cite(sources[2])}`,
    "",
    "This demo has no model, so this answer is canned. Ask a follow-up, or start again with the `New chat` button.",
  ].join("\n");
}

/** Splits a text into tokens of 2 to 15 characters. */
export function tokenize(text: string, random: () => number): string[] {
  const tokens: string[] = [];
  for (let at = 0; at < text.length;) {
    let size = Math.min(2 + Math.floor(random() * 14), text.length - at);
    // Never leave a single character for the last token.
    if (text.length - at - size === 1) size = size === 15 ? 14 : size + 1;
    tokens.push(text.slice(at, at + size));
    at += size;
  }
  return tokens;
}

export function startCannedAsk(
  sample: SampleGraph,
  question: string,
  onEvent: (event: AskEvent) => void,
  random: () => number = Math.random,
): void {
  const hits = searchSampleGraph(sample, question, 40, 0.5);
  const trace = traceOf(sample, hits);
  const sources: AskSource[] = hits.slice(0, 3).map((hit, index) => ({
    n: index + 1,
    note_id: hit.note_id,
    path: hit.path,
    title: hit.title,
  }));
  const tokens = tokenize(cannedAnswer(sources), random);

  setTimeout(() => onEvent({ kind: "step", label: `Searching “${question}”` }), 300);
  setTimeout(() => onEvent({ kind: "lit", trace }), 500);
  const first = sources[0];
  if (first !== undefined) setTimeout(() => onEvent({ kind: "step", label: `Reading ${first.title}` }), 900);

  const finish = () => {
    setTimeout(() => {
      onEvent({ kind: "sources", notes: sources });
      setTimeout(() => onEvent({ kind: "done" }), 10);
    }, 50);
  };
  const sendToken = (index: number) => {
    const token = tokens[index];
    if (token === undefined) return;
    onEvent({ kind: "token", text: token });
    if (index + 1 < tokens.length) setTimeout(() => sendToken(index + 1), 30 + Math.floor(random() * 91));
    else finish();
  };
  setTimeout(() => sendToken(0), 1500);
}
