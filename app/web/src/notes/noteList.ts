// The notes link completion offers: every file of the tree outside the attachments folder,
// with its title, aliases and status from the graph when it has them. Fetched once per page
// revision; a failed graph fetch leaves titles to the file names.
import { commands } from "../client/commands";
import { graphAt, revisionStore } from "../client/revision";
import type { Graph, TreeEntry } from "../client/types";

export interface CompletionNote {
  path: string;
  title: string;
  aliases: string[];
  status: string | null;
  /** The folder the note is in; "" at the cortex root. */
  folder: string;
}

const parentOf = (path: string) => {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
};

/** The list from a tree and (optionally) the graph. */
export function completionNotesOf(tree: readonly TreeEntry[], graph: Graph | null): CompletionNote[] {
  const nodes = new Map(graph?.nodes.map((n) => [n.path, n]) ?? []);
  const out: CompletionNote[] = [];
  const walk = (entries: readonly TreeEntry[]) => {
    for (const entry of entries) {
      if (entry.path === "assets" || entry.path.startsWith("assets/")) continue;
      if (entry.is_dir) {
        walk(entry.children);
        continue;
      }
      const node = nodes.get(entry.path);
      out.push({
        path: entry.path,
        title: node?.title ?? entry.name.replace(/\.md$/i, ""),
        aliases: node?.aliases ?? [],
        status: node?.status ?? null,
        folder: parentOf(entry.path),
      });
    }
  };
  walk(tree);
  return out;
}

let cached: { revision: number; list: Promise<CompletionNote[]> } | null = null;

/** The list for the current revision, fetched once. */
export function completionNotes(): Promise<CompletionNote[]> {
  const revision = revisionStore.get();
  if (cached !== null && cached.revision === revision) return cached.list;
  const list = Promise.all([commands.tree(), graphAt(revision).catch(() => null)]).then(([tree, graph]) =>
    completionNotesOf(tree, graph),
  );
  const entry = { revision, list };
  cached = entry;
  // A failed fetch is tried again next time.
  list.catch(() => {
    if (cached === entry) cached = null;
  });
  return list;
}

/** Forgets the fetched list, so that the next request reads it again (after a note is created). */
export function dropCompletionNotes(): void {
  cached = null;
}
