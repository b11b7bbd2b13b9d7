// Start-up data of the root view: the folder tree and the facts due for review, loaded together.
import { commands } from "../client/commands";
import { errorText } from "../client/errors";
import type { NoteSummary, TreeEntry } from "../client/types";

export interface RootData {
  tree: TreeEntry[];
  dueFacts: NoteSummary[];
}

export async function loadRootData(): Promise<RootData> {
  const [tree, dueFacts] = await Promise.all([commands.tree(), commands.factsDue()]);
  return { tree, dueFacts };
}

/** Counts the notes (files ending in ".md") and folders of a tree. */
export function countTree(entries: readonly TreeEntry[]): { notes: number; folders: number } {
  let notes = 0;
  let folders = 0;
  const stack = [...entries];
  for (let entry = stack.pop(); entry !== undefined; entry = stack.pop()) {
    if (entry.is_dir) {
      folders += 1;
      stack.push(...entry.children);
    } else if (entry.name.toLowerCase().endsWith(".md")) {
      notes += 1;
    }
  }
  return { notes, folders };
}

/** The set of file paths of a tree. */
export function filePaths(entries: readonly TreeEntry[]): Set<string> {
  const files = new Set<string>();
  const stack = [...entries];
  for (let entry = stack.pop(); entry !== undefined; entry = stack.pop()) {
    if (entry.is_dir) stack.push(...entry.children);
    else files.add(entry.path);
  }
  return files;
}

export { errorText };
