// The inline renderer for text drawn outside the editor's own lines (table cells, callout
// titles): code spans, bold, italic, strikethrough, wiki links and Markdown links, built as DOM
// nodes. Note text only ever reaches the page as text nodes.
import { CONTENT_CLASSES } from "../../styles/classes";

/** A link drawn by the renderer; the caller wires its clicks and hover targets. */
export type InlineLink = { wiki: string } | { href: string };

const ESCAPABLE = "\\`*_{}[]()#+-.!|~";
const WIKI = /^(!?)\[\[((?:[^[\]|#\n\\]|\\(?!\|))*)(?:#((?:[^[\]|\n\\]|\\(?!\|))*))?(?:\\?\|([^[\]\n]*))?\]\]/;

/** The text a wiki link shows: its label, else the target with " › " and the heading. */
export function wikiDisplay(target: string, heading: string | undefined, label: string | undefined): string {
  if (label !== undefined) return label.trim();
  const t = target.trim();
  const h = heading?.trim() ?? "";
  if (t !== "" && h !== "") return `${t} › ${h}`;
  return t !== "" ? t : h;
}

const isWord = (c: string | undefined) => c !== undefined && /[\p{L}\p{N}_]/u.test(c);
const isSpace = (c: string | undefined) => c !== undefined && /\s/.test(c);

function linkElement(link: InlineLink, wiki: boolean): HTMLElement {
  const el = document.createElement("span");
  el.className = wiki ? `${CONTENT_CLASSES.link} ${CONTENT_CLASSES.wikiLink}` : CONTENT_CLASSES.link;
  if ("wiki" in link) el.dataset.wiki = link.wiki;
  else el.dataset.href = link.href;
  return el;
}

/** Finds the closing mark of an emphasis starting at `from`, or -1. */
function closing(text: string, mark: string, from: number): number {
  let i = from;
  while (i < text.length) {
    if (text[i] === "\\") {
      i += 2;
      continue;
    }
    if (text.startsWith(mark, i)) return i;
    i += 1;
  }
  return -1;
}

/** Renders inline Markdown into `parent`. */
export function renderInline(text: string, parent: Node): void {
  let plain = "";
  const flush = () => {
    if (plain !== "") parent.appendChild(document.createTextNode(plain));
    plain = "";
  };
  const wrap = (tag: string, inner: string) => {
    flush();
    const el = document.createElement(tag);
    renderInline(inner, el);
    parent.appendChild(el);
  };
  let i = 0;
  while (i < text.length) {
    const c = text[i] as string;
    const rest = text.slice(i);
    if (c === "\\" && i + 1 < text.length && ESCAPABLE.includes(text[i + 1] as string)) {
      plain += text[i + 1];
      i += 2;
      continue;
    }
    if (c === "`") {
      const run = /^`+/.exec(rest)?.[0] ?? "`";
      const end = text.indexOf(run, i + run.length);
      if (end > 0) {
        flush();
        const code = document.createElement("code");
        code.textContent = text.slice(i + run.length, end);
        parent.appendChild(code);
        i = end + run.length;
        continue;
      }
      plain += run;
      i += run.length;
      continue;
    }
    const wiki = WIKI.exec(rest);
    if (wiki !== null) {
      const [whole, bang, target = "", heading, label] = wiki;
      if (bang === "!") plain += whole;
      else {
        flush();
        const el = linkElement({ wiki: whole.slice(2, -2) }, true);
        el.textContent = wikiDisplay(target, heading, label);
        parent.appendChild(el);
      }
      i += whole.length;
      continue;
    }
    if (c === "[") {
      const md = /^\[((?:\\.|[^\]\\])*)\]\(\s*(<[^>]*>|[^\s)]*)(?:\s+"[^"]*"|\s+'[^']*')?\s*\)/.exec(rest);
      if (md !== null) {
        flush();
        const href = (md[2] ?? "").replace(/^<(.*)>$/, "$1");
        const el = linkElement({ href }, false);
        renderInline(md[1] ?? "", el);
        parent.appendChild(el);
        i += md[0].length;
        continue;
      }
    }
    if (rest.startsWith("**") || rest.startsWith("__") || rest.startsWith("~~")) {
      const mark = rest.slice(0, 2);
      const end = closing(text, mark, i + 2);
      if (end > i + 2 && !isSpace(text[i + 2]) && !isSpace(text[end - 1])) {
        wrap(mark === "~~" ? "s" : "strong", text.slice(i + 2, end));
        i = end + 2;
        continue;
      }
    }
    if (c === "*" || c === "_") {
      const prev = text[i - 1];
      const opens = c === "*" ? !isWord(prev) && prev !== "*" && text[i + 1] !== "*" : !isWord(prev);
      if (opens && !isSpace(text[i + 1])) {
        let end = closing(text, c, i + 1);
        while (end > 0) {
          const after = text[end + 1];
          const ok = c === "*" ? !isWord(after) && after !== "*" : !isWord(after);
          if (ok && !isSpace(text[end - 1]) && end > i + 1) break;
          end = closing(text, c, end + 1);
        }
        if (end > 0) {
          wrap("em", text.slice(i + 1, end));
          i = end + 1;
          continue;
        }
      }
    }
    plain += c;
    i += 1;
  }
  flush();
}
