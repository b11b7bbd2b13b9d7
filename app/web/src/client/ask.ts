// The ask stream: events of one answer, ending at the first "done" or "error".
import { bridge } from "./bridge";
import { invoke, loadDemo } from "./invoke";
import { errorText } from "./errors";
import type { AskEvent, HistoryTurn } from "./types";

/**
 * Asks a question and passes its events to `onEvent` until the stream ends; nothing reaches
 * the callback after the final event. Resolves once the backend has replied.
 */
export async function ask(
  question: string,
  history: HistoryTurn[],
  resume: string | null,
  onEvent: (event: AskEvent) => void,
): Promise<void> {
  if (bridge === null) {
    const backend = await loadDemo();
    backend.cannedAsk(question, onEvent);
    return;
  }
  let finished = false;
  const deliver = (event: AskEvent) => {
    if (finished) return;
    if (event.kind === "done" || event.kind === "error") finished = true;
    onEvent(event);
  };
  const events = new bridge.Channel<AskEvent>();
  events.onmessage = deliver;
  try {
    await invoke<null>("ask", { question, history, resume, events });
  } catch (error) {
    deliver({ kind: "error", message: errorText(error) });
  }
}
