// The inline text of an answer: escapes, code spans, wiki links (as citations), Markdown links
// (shown as text with the target as tooltip), strong, strike-through and emphasis. Built as DOM
// nodes; the text only ever reaches the page as text nodes.
import { wikiParts } from "../lib/wiki";

const ESCAPABLE = "\\`*_[]#+-.!|~";
const WIKI = /^\[\[([^[\]\n]*)\]\]/;
const MD_LINK = /^\[((?:\\.|[^\]\\\n])*)\]\(\s*(<[^>\n]*>|[^\s)]*)(?:\s+"[^"\n]*"|\s+'[^'\n]*')?\s*\)/;

const isWord = (c: string | undefined) => c !== undefined && /[\p{L}\p{N}_]/u.test(c);
const isSpace = (c: string | undefined) => c === undefined || /\s/.test(c);

/** What the inline renderer does with a wiki link: the parsed parts, and it returns the node. */
export interface WikiRef {
  /** The text up to "|" or "#", trimmed. */
  name: string;
  heading: string | null;
  label: string | null;
}

export interface InlineOptions {
  /** The node shown for a wiki link. */
  wiki: (ref: WikiRef) => Node | null;
  /** Unclosed marks at the end render as if closed (the end of a streaming text). */
  openEnd: boolean;
}

export function parseWiki(inner: string): WikiRef {
  const { target, heading, label } = wikiParts(inner);
  return { name: target.trim(), heading: heading === null ? null : heading.trim(), label: label === null ? null : label.trim() };
}

/** Where the mark closing at or after `from` starts, skipping escapes and code spans; -1 if none. */
function closing(text: string, mark: string, from: number, check: (at: number) => boolean): number {
  let i = from;
  while (i < text.length) {
    const c = text[i];
    if (c === "\\") {
      i += 2;
      continue;
    }
    if (c === "`") {
      const run = /^`+/.exec(text.slice(i))?.[0] ?? "`";
      const end = text.indexOf(run, i + run.length);
      if (end > 0) {
        i = end + run.length;
        continue;
      }
    }
    if (text.startsWith(mark, i) && check(i)) return i;
    i += 1;
  }
  return -1;
}

/** The text a streaming answer shows: an unclosed "[[" at the end is held back. */
export function holdBack(text: string): string {
  const open = text.lastIndexOf("[[");
  if (open < 0 || text.indexOf("]]", open) >= 0) return text;
  return text.slice(0, open);
}

/** Renders inline Markdown into `parent`. */
export function renderInline(text: string, parent: Node, options: InlineOptions): void {
  let plain = "";
  const flush = () => {
    plain.split("\n").forEach((line, k) => {
      if (k > 0) parent.appendChild(document.createElement("br"));
      if (line !== "") parent.appendChild(document.createTextNode(line));
    });
    plain = "";
  };
  const wrap = (tag: string, inner: string, openEnd: boolean) => {
    flush();
    const el = document.createElement(tag);
    renderInline(inner, el, { ...options, openEnd });
    parent.appendChild(el);
  };
  let i = 0;
  while (i < text.length) {
    const c = text[i] as string;
    const rest = text.slice(i);
    // Marks still being typed at the end of a streaming text show nothing yet.
    if (options.openEnd && /^[*_~`]+$/.test(rest)) break;
    if (c === "\\" && i + 1 < text.length && ESCAPABLE.includes(text[i + 1] as string)) {
      plain += text[i + 1];
      i += 2;
      continue;
    }
    if (c === "`") {
      const run = /^`+/.exec(rest)?.[0] ?? "`";
      const end = text.indexOf(run, i + run.length);
      if (end > 0 || options.openEnd) {
        flush();
        const code = document.createElement("code");
        code.textContent = text.slice(i + run.length, end > 0 ? end : text.length);
        if (code.textContent !== "") parent.appendChild(code);
        i = end > 0 ? end + run.length : text.length;
        continue;
      }
      plain += run;
      i += run.length;
      continue;
    }
    if (c === "[") {
      const wiki = WIKI.exec(rest);
      if (wiki !== null) {
        flush();
        const node = options.wiki(parseWiki(wiki[1] as string));
        if (node !== null) parent.appendChild(node);
        i += wiki[0].length;
        continue;
      }
      const md = MD_LINK.exec(rest);
      if (md !== null) {
        flush();
        const el = document.createElement("span");
        el.className = "qv-answer-link";
        el.title = (md[2] ?? "").replace(/^<(.*)>$/, "$1");
        renderInline(md[1] ?? "", el, { ...options, openEnd: false });
        parent.appendChild(el);
        i += md[0].length;
        continue;
      }
    }
    if ((rest.startsWith("**") || rest.startsWith("__") || rest.startsWith("~~")) && !isSpace(text[i + 2])) {
      const mark = rest.slice(0, 2);
      const underscore = mark === "__";
      if (!(underscore && isWord(text[i - 1]))) {
        const end = closing(
          text,
          mark,
          i + 2,
          (at) => !isSpace(text[at - 1]) && !(underscore && isWord(text[at + 2])),
        );
        if (end > i + 2 || (end < 0 && options.openEnd)) {
          const close = end < 0 ? text.length : end;
          wrap(mark === "~~" ? "s" : "strong", text.slice(i + 2, close), end < 0);
          i = end < 0 ? text.length : end + 2;
          continue;
        }
      }
    }
    if ((c === "*" || c === "_") && !isSpace(text[i + 1]) && !(c === "_" && isWord(text[i - 1]))) {
      const end = closing(
        text,
        c,
        i + 1,
        (at) =>
          at > i + 1 && !isSpace(text[at - 1]) && text[at + 1] !== c && !(c === "_" && isWord(text[at + 1])),
      );
      if (end > 0 || options.openEnd) {
        const close = end > 0 ? end : text.length;
        wrap("em", text.slice(i + 1, close), end < 0);
        i = end > 0 ? end + 1 : text.length;
        continue;
      }
    }
    plain += c;
    i += 1;
  }
  flush();
}
