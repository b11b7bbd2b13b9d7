// The memory graph: the signal the AI chat sends to light up notes, the graph settings, and the
// developer state of the graph.
export * from "./devState";
export * from "./settings";
export * from "./signal";
