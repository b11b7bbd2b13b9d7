// What views reach of the shell: the entry operations and the loaded tree.
import { createContext, useContext } from "react";
import type { NoteSummary, TreeEntry } from "../client/types";
import type { EntryOps } from "./entryOps";

export interface ShellApi {
  ops: EntryOps;
  tree: TreeEntry[];
  dueFacts: NoteSummary[];
  revision: number;
}

export const ShellContext = createContext<ShellApi | null>(null);

export function useShell(): ShellApi {
  const api = useContext(ShellContext);
  if (api === null) throw new Error("useShell outside the app shell");
  return api;
}
