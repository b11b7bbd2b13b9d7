// The graph's page commands: the action of the command table's "Open the local graph".
import { supplyActions } from "../ui/commandTable";
import { isMac, runCommand } from "../ui/commandRegistry";

export function registerGraphCommands(ops: { openLocalGraph(): void }): () => void {
  // Test builds let page tests run a command by id, as the palette would.
  if (import.meta.env.MODE === "e2e") (window as unknown as { __runCommand?: typeof runCommand }).__runCommand ??= runCommand;
  return supplyActions({ "graph.local": { run: () => ops.openLocalGraph() } }, isMac);
}
