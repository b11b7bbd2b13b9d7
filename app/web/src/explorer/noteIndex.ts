// The note index: every file of the tree outside the attachments folder with its title, aliases
// and status from the note graph, computed once per revision. The quick switcher and the link
// completion rank it on every keystroke, so the last list is also there without waiting.
import { graphAt } from "../client/revision";
import type { Graph, TreeEntry } from "../client/types";
import { ASSETS } from "./tree";

export interface NoteIndexEntry {
  path: string;
  title: string;
  aliases: string[];
  status: string | null;
}

export function buildNoteIndex(tree: readonly TreeEntry[], graph: Graph | null): NoteIndexEntry[] {
  const nodes = new Map((graph?.nodes ?? []).map((n) => [n.path, n]));
  const out: NoteIndexEntry[] = [];
  const walk = (list: readonly TreeEntry[]) => {
    for (const entry of list) {
      if (entry.is_dir) {
        if (entry.path !== ASSETS) walk(entry.children);
        continue;
      }
      const node = nodes.get(entry.path);
      out.push({
        path: entry.path,
        title: node?.title ?? entry.name.replace(/\.md$/i, ""),
        aliases: node?.aliases ?? [],
        status: node?.status ?? null,
      });
    }
  };
  walk(tree);
  return out;
}

let cached: { revision: number; tree: readonly TreeEntry[]; list: Promise<NoteIndexEntry[]> } | null = null;
let last: NoteIndexEntry[] = [];

/** The index of a revision and tree; a failed graph fetch leaves titles to the file names. */
export function noteIndex(revision: number, tree: readonly TreeEntry[]): Promise<NoteIndexEntry[]> {
  if (cached !== null && cached.revision === revision && cached.tree === tree) return cached.list;
  const list = graphAt(revision)
    .catch(() => null)
    .then((graph) => {
      const built = buildNoteIndex(tree, graph);
      if (cached?.list === list) last = built;
      return built;
    });
  cached = { revision, tree, list };
  return list;
}

/** The last computed index, at once. */
export const lastNoteIndex = (): NoteIndexEntry[] => last;
