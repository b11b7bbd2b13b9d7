// Where a link in a note leads. Wiki links resolve by title, file name, path or alias; Markdown
// links by URL (only http and https leave the page) or by a path relative to the note's folder.
import type { NoteSummary } from "../client/types";
import { wikiParts } from "../lib/wiki";

export type LinkTarget =
  | { kind: "note"; path: string; heading: string | null }
  | { kind: "attachment"; path: string }
  | { kind: "jump"; heading: string }
  | { kind: "url"; url: string }
  | { kind: "none" };

/** A note as link resolution sees it. */
export interface LinkNote {
  path: string;
  title: string;
  aliases?: readonly string[];
}

const stripMd = (s: string) => s.replace(/\.md$/i, "");
const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

function decode(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

/** Finds a wiki link's note: by title, then file name, then path without ".md", then alias. */
export function resolveWikiTarget(
  target: string,
  candidates: ReadonlyArray<readonly LinkNote[]>,
): LinkNote | null {
  const want = stripMd(target.trim()).toLowerCase();
  const tests: Array<(n: LinkNote) => boolean> = [
    (n) => n.title.toLowerCase() === want,
    (n) => stripMd(baseName(n.path)).toLowerCase() === want,
    (n) => stripMd(n.path).toLowerCase() === want,
    (n) => (n.aliases ?? []).some((a) => stripMd(a).toLowerCase() === want),
  ];
  // Each list is tried in order (the note's own links first), each with every test.
  for (const list of candidates) {
    for (const test of tests) {
      const found = list.find(test);
      if (found !== undefined) return found;
    }
  }
  return null;
}

/** A wiki link "target#heading|label" as written inside the brackets. */
export function followWiki(
  inner: string,
  outgoing: readonly LinkNote[],
  notes: readonly LinkNote[],
): LinkTarget {
  const parts = wikiParts(inner);
  const target = parts.target.trim();
  const heading = parts.heading === null ? null : parts.heading.trim();
  if (target === "") return heading !== null && heading !== "" ? { kind: "jump", heading } : { kind: "none" };
  const ext = /\.([A-Za-z0-9]+)$/.exec(target)?.[1]?.toLowerCase();
  if (ext !== undefined && ext !== "md") {
    return { kind: "attachment", path: target.includes("/") ? target : `assets/${target}` };
  }
  const note = resolveWikiTarget(target, [outgoing, notes]);
  return note === null
    ? { kind: "none" }
    : { kind: "note", path: note.path, heading: heading === "" ? null : heading };
}

/** Follows "." and ".." from the note's folder; "/" at the start means the cortex root. */
export function resolveRelative(notePath: string, href: string): string | null {
  const parts = href.startsWith("/") ? [] : notePath.split("/").slice(0, -1);
  for (const part of href.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (parts.length === 0) return null;
      parts.pop();
    } else {
      parts.push(decode(part));
    }
  }
  return parts.length === 0 ? null : parts.join("/");
}

/** A Markdown link's target. */
export function followMarkdown(href: string, notePath: string): LinkTarget {
  const url = href.trim();
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(url);
  if (scheme !== null) {
    const name = (scheme[1] ?? "").toLowerCase();
    return name === "http" || name === "https" ? { kind: "url", url } : { kind: "none" };
  }
  const hashAt = url.indexOf("#");
  const fragment = hashAt < 0 ? null : decode(url.slice(hashAt + 1));
  const pathPart = (hashAt < 0 ? url : url.slice(0, hashAt)).split("?")[0] ?? "";
  if (pathPart === "")
    return fragment !== null && fragment !== "" ? { kind: "jump", heading: fragment } : { kind: "none" };
  const path = resolveRelative(notePath, pathPart);
  if (path === null) return { kind: "none" };
  if (/\.md$/i.test(path)) return { kind: "note", path, heading: fragment === "" ? null : fragment };
  return { kind: "attachment", path };
}

/** The note-link view of summaries. */
export const linkNotes = (summaries: readonly NoteSummary[]): LinkNote[] =>
  summaries.map((s) => ({ path: s.path, title: s.title }));

/** The link written around an offset of a line: a wiki link's inside or a Markdown target. */
export function linkAt(line: string, offset: number): { wiki: string } | { href: string } | null {
  const patterns: Array<[RegExp, (m: RegExpExecArray) => { wiki: string } | { href: string }]> = [
    [/!?\[\[([^\]\n]+)\]\]/g, (m) => ({ wiki: m[1] ?? "" })],
    [/\[[^\]\n]*\]\(\s*<?([^)>\s]+)>?(?:\s+"[^"]*")?\s*\)/g, (m) => ({ href: m[1] ?? "" })],
    [/<?\b(https?:\/\/[^\s>)]+)/gi, (m) => ({ href: m[1] ?? "" })],
  ];
  for (const [re, make] of patterns) {
    for (let m = re.exec(line); m !== null; m = re.exec(line)) {
      if (offset >= m.index && offset <= m.index + m[0].length) return make(m);
    }
  }
  return null;
}
