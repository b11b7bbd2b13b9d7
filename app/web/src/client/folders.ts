/** The top-level folders that belong to agents; the explorer sets them apart. */
export const AGENT_FOLDERS = ["memory", "decisions", "facts"] as const;

export type AgentFolder = (typeof AGENT_FOLDERS)[number];

export function isAgentFolder(name: string): name is AgentFolder {
  return (AGENT_FOLDERS as readonly string[]).includes(name);
}
