// The browser demo back end: answers the page's commands from an in-memory sample cortex when
// the page runs without the desktop program. Loaded as its own chunk on the first command.
import type { AskEvent } from "../types";
import { startCannedAsk } from "./ask";
import { DemoCortex } from "./cortex";
import { nodeCount } from "./graph";

function fillerCount(search: string): number {
  const raw = new URLSearchParams(search).get("notes");
  const n = raw === null ? 0 : Number.parseInt(raw, 10);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

const search = typeof location === "undefined" ? "" : location.search;
// Page tests of other views start past the onboarding; production builds always start without a name.
const testUser =
  import.meta.env.MODE === "e2e" && typeof window !== "undefined" ? ((window as { __e2eDemoUser?: string }).__e2eDemoUser ?? "") : "";
const cortex = new DemoCortex({ fillerNotes: fillerCount(search), graphNodes: nodeCount(search), userName: testUser });

export function command(cmd: string, args: Record<string, unknown>): unknown {
  return cortex.command(cmd, args);
}

export function importAttachment(bytes: Uint8Array, name: string): string {
  return cortex.importAttachment(bytes, name);
}

export function cannedAsk(question: string, onEvent: (event: AskEvent) => void): void {
  startCannedAsk(cortex.sampleGraph(), question, onEvent);
}
