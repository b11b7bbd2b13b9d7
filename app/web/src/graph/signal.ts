// The graph signal: a page-wide broadcast of answer traces, their clearing and highlighted notes.
// The last answer trace is kept until a clear, so a graph opened later can still show it.
import type { TraceStep } from "../client/types";

export type GraphSignal =
  | { kind: "answer"; trace: TraceStep[]; extend: boolean }
  | { kind: "clear" }
  | { kind: "highlight"; id: string | null };

const listeners = new Set<(signal: GraphSignal) => void>();
let lastTrace: TraceStep[] | null = null;

export function sendGraphSignal(signal: GraphSignal): void {
  if (signal.kind === "answer") lastTrace = signal.extend && lastTrace !== null ? [...lastTrace, ...signal.trace] : [...signal.trace];
  else if (signal.kind === "clear") lastTrace = null;
  for (const listener of [...listeners]) listener(signal);
}

export function onGraphSignal(listener: (signal: GraphSignal) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The answer trace on record (every trace of the answer so far), or null after a clear. */
export function recordedTrace(): TraceStep[] | null {
  return lastTrace;
}
