// One search of the Search view: words go to the backend's `search`, filters are applied here to
// its hits or, without words, to the notes of the revision's graph.
import type { Graph, SearchHit } from "../client/types";
import { filtersOf, hasFilters, matches, parse, typeOfFolder, wordList, type QueryNode } from "./query";

export const RESULT_LIMIT = 50;
export const K_PLAIN = 50;
export const K_FILTERED = 200;

export interface Passage {
  heading_path: string;
  snippet: string;
}

export interface ResultRow {
  path: string;
  title: string;
  folder: string;
  passage: Passage | null;
}

export type SearchOutcome = { kind: "hint" } | { kind: "rows"; rows: ResultRow[]; words: string[] };

export interface SearchApi {
  search(query: string, k: number): Promise<SearchHit[]>;
  graph(): Promise<Graph>;
}

function passes(filters: QueryNode | null, graph: Graph | null, path: string, title: string, folder: string): boolean {
  if (filters === null) return true;
  const node = graph?.nodes.find((n) => n.path === path);
  return matches(filters, {
    name: (node?.title ?? title ?? path).toLowerCase(),
    path,
    type: typeOfFolder(folder),
    tags: node?.tags ?? [],
    status: node?.status ?? null,
  });
}

export async function runSearch(text: string, api: SearchApi): Promise<SearchOutcome> {
  const tree = parse(text);
  if (tree === null) return { kind: "hint" };
  const words = wordList(tree);
  const filters = filtersOf(tree);
  const filtered = hasFilters(filters);
  // A failed graph fetch leaves the filter data empty.
  const graphOf = () => (filtered ? api.graph().catch(() => null) : Promise.resolve(null));
  if (words.length > 0) {
    const [hits, graph] = await Promise.all([api.search(words.join(" "), filtered ? K_FILTERED : K_PLAIN), graphOf()]);
    const rows = hits
      .filter((h) => passes(filters, graph, h.path, h.title, h.folder))
      .slice(0, RESULT_LIMIT)
      .map((h) => ({ path: h.path, title: h.title, folder: h.folder, passage: { heading_path: h.heading_path, snippet: h.snippet } }));
    return { kind: "rows", rows, words };
  }
  const graph = await graphOf();
  const rows = (graph?.nodes ?? [])
    .filter((n) => n.folder !== "assets" && passes(filters, graph, n.path, n.title, n.folder))
    .sort((a, b) => a.title.localeCompare(b.title))
    .slice(0, RESULT_LIMIT)
    .map((n) => ({ path: n.path, title: n.title, folder: n.folder, passage: null }));
  return { kind: "rows", rows, words };
}

/** The snippet cut into plain and highlighted stretches (between 0x02 and 0x03). */
export function highlightParts(snippet: string): { text: string; mark: boolean }[] {
  const parts: { text: string; mark: boolean }[] = [];
  const re = /\u0002([\s\S]*?)(?:\u0003|$)/g;
  let last = 0;
  for (let m = re.exec(snippet); m !== null; m = re.exec(snippet)) {
    if (m.index > last) parts.push({ text: snippet.slice(last, m.index), mark: false });
    parts.push({ text: m[1] ?? "", mark: true });
    last = m.index + m[0].length;
    if (m[0].length === 0) re.lastIndex += 1;
  }
  if (last < snippet.length) parts.push({ text: snippet.slice(last).replaceAll("\u0003", ""), mark: false });
  return parts;
}

const SEP = " › ";

/** Where the note editor jumps on opening a result: the passage's heading and its highlighted terms, or the words. */
export function jumpOf(row: ResultRow, words: readonly string[]): { heading: string | null; terms: string[] } {
  if (row.passage === null) return { heading: null, terms: [...words] };
  const segments = row.passage.heading_path.split(SEP);
  const heading = segments.length > 1 || row.passage.heading_path !== row.title ? (segments.at(-1) ?? null) : null;
  const terms = [...new Set(highlightParts(row.passage.snippet).filter((p) => p.mark && p.text.trim() !== "").map((p) => p.text))];
  return { heading: heading === "" ? null : heading, terms };
}

/** The heading path shown under the title: without its first segment, only when it differs from the title. */
export function subHeading(row: ResultRow): string | null {
  if (row.passage === null || row.passage.heading_path === row.title) return null;
  const at = row.passage.heading_path.indexOf("› ");
  const sub = at < 0 ? row.passage.heading_path : row.passage.heading_path.slice(at + 2);
  // A heading of marks alone shows nothing: no empty line in the row.
  return markdownText(sub).trim() === "" ? null : sub;
}

const BLOCK_MARK = /^[ \t]*(?:#{1,6}[ \t]+|>[ \t]?)*(?:[-*+][ \t]+|\d+[.)][ \t]+)?(?:\[[ xX]\][ \t]+)?/gm;

/**
 * The text a passage's Markdown shows, for the result rows: links as their labels, emphasis,
 * code and strike marks gone, heading, quote, list and task marks gone from line starts. The
 * highlight characters (0x02, 0x03) pass through. Only for display: jumps keep the raw text.
 */
export function markdownText(text: string): string {
  // Escaped marks stand aside (as private-use characters) until the marks are gone.
  const PRIVATE = 0xe000;
  return text
    .replace(/\\([\\`*_{}[\]()#+\-.!~=|>])/g, (_m, c: string) => String.fromCharCode(PRIVATE + c.charCodeAt(0)))
    .replace(BLOCK_MARK, "")
    // A table cell's "\|" separates the label too; it stands aside as a private character here.
    .replace(/!?\[\[([^[\]|\n\ue07c]*?)(?:[|\ue07c]([^[\]\n]*))?\]\]/g, (_m, target: string, label: string | undefined) =>
      label !== undefined && label.trim() !== "" ? label : target.replace(/^#/, "").replace("#", SEP),
    )
    .replace(/!?\[([^\]\n]*)\]\((?:<[^>\n]*>|[^)\s]*)(?:\s+"[^"\n]*")?\)/g, "$1")
    .replace(/`+([^`\n]+?)`+/g, "$1")
    .replace(/(\*\*|__|~~|==)(?=\S)([\s\S]*?\S)\1/g, "$2")
    .replace(/(^|[^\w*])\*(?=[^\s*])([^*\n]*?[^\s*])\*(?![\w*])/g, "$1$2")
    .replace(/(^|[^\w_])_(?=[^\s_])([^_\n]*?[^\s_])_(?![\w_])/g, "$1$2")
    .replace(/\*\*|__|~~|==|`+/g, "")
    .replace(/[\ue000-\ue07f]/g, (c) => String.fromCharCode(c.charCodeAt(0) - PRIVATE));
}
