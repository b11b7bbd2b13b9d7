// The graph's page commands.
import { registerCommands, runCommand } from "../palette/registry";

export function registerGraphCommands(ops: { openLocalGraph(): void }): () => void {
  // Test builds let page tests run a command by id, as the palette would.
  if (import.meta.env.MODE === "e2e") (window as unknown as { __runCommand?: typeof runCommand }).__runCommand ??= runCommand;
  return registerCommands([{ id: "graph.local", title: "Open the local graph", category: "View", run: () => ops.openLocalGraph() }]);
}
