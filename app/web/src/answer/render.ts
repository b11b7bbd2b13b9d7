// Renders answer text (and note text shown the same way: hover previews, embedded notes) into a
// container as DOM nodes. Wiki links become citations when a citation context is given: the
// number of the source they name, a pending marker before the sources arrive, nothing once the
// answer is final and nothing matched.
import { parseBlocks, type Block } from "./blocks";
import { holdBack, renderInline, type InlineOptions, type WikiRef } from "./inline";
import { wikiParts } from "../lib/wiki";
import "./answer.css";

export interface AnswerSource {
  n: number;
  path: string;
  title: string;
  note_id?: string;
}

export interface CitationContext {
  sources: readonly AnswerSource[];
  /** The answer is complete: unmatched citations show nothing. */
  final: boolean;
  /** A click on a citation. */
  open?: (source: AnswerSource) => void;
  /** The pointer enters (a source) or leaves (null) a citation. */
  highlight?: (source: AnswerSource | null) => void;
}

export interface AnswerOptions {
  /** The text is still growing: the last block closes open marks and holds back a trailing "[[". */
  streaming?: boolean;
  /** Citations; without them wiki links show as links to notes. */
  citations?: CitationContext | null;
  /** A click on a wiki link shown without citations. */
  openLink?: (name: string, heading: string | null) => void;
}

/** The key a citation and a source are compared by: the last path segment without ".md". */
export function citationKey(name: string): string {
  const last = name.split("/").pop() ?? name;
  return last.replace(/\.md$/i, "").trim().toLowerCase();
}

/** The source a citation names, matched against the title or the path. */
export function matchSource(name: string, sources: readonly AnswerSource[]): AnswerSource | null {
  const key = citationKey(name);
  if (key === "") return null;
  return sources.find((s) => s.title.trim().toLowerCase() === key || citationKey(s.path) === key) ?? null;
}

/** The order (from 1) in which each cited name first appears in the text. */
export function citationOrder(text: string): Map<string, number> {
  const order = new Map<string, number>();
  for (const m of text.matchAll(/\[\[([^[\]\n]*)\]\]/g)) {
    const inner = m[1] as string;
    const key = citationKey(wikiParts(inner).target);
    if (key !== "" && !order.has(key)) order.set(key, order.size + 1);
  }
  return order;
}

function wikiNode(ref: WikiRef, options: AnswerOptions, order: Map<string, number>): Node | null {
  const cite = options.citations;
  if (cite === null || cite === undefined) {
    const text =
      ref.label ??
      (ref.name !== "" && ref.heading ? `${ref.name} › ${ref.heading}` : ref.name || ref.heading || "");
    if (text === "") return null;
    const link = document.createElement("span");
    link.className = "qv-answer-link qv-answer-note";
    link.textContent = text;
    const open = options.openLink;
    if (open !== undefined)
      link.addEventListener("click", (e) => {
        e.stopPropagation();
        open(ref.name, ref.heading);
      });
    return link;
  }
  const source = matchSource(ref.name, cite.sources);
  if (source !== null) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "qv-cite";
    button.textContent = String(source.n);
    button.title = source.title;
    button.addEventListener("click", (e) => {
      e.stopPropagation();
      cite.open?.(source);
    });
    button.addEventListener("pointerenter", () => cite.highlight?.(source));
    button.addEventListener("pointerleave", () => cite.highlight?.(null));
    return button;
  }
  if (cite.final) return null;
  const pending = document.createElement("span");
  pending.className = "qv-cite qv-cite-pending";
  const n = order.get(citationKey(ref.name));
  pending.textContent = n === undefined ? "·" : String(n);
  return pending;
}

function renderBlocks(
  blocks: Block[],
  parent: Node,
  inline: (text: string, el: Node, last: boolean) => void,
  last: boolean,
): void {
  blocks.forEach((block, index) => {
    const isLast = last && index === blocks.length - 1;
    switch (block.kind) {
      case "code": {
        const wrap = document.createElement("div");
        wrap.className = "qv-answer-code";
        if (block.label !== "") {
          const label = document.createElement("div");
          label.className = "qv-answer-code-label";
          label.textContent = block.label;
          wrap.appendChild(label);
        }
        const pre = document.createElement("pre");
        const code = document.createElement("code");
        code.textContent = block.text;
        pre.appendChild(code);
        wrap.appendChild(pre);
        parent.appendChild(wrap);
        break;
      }
      case "rule":
        parent.appendChild(document.createElement("hr"));
        break;
      case "heading": {
        const h = document.createElement(`h${Math.min(6, block.level + 2)}`);
        inline(block.text, h, isLast);
        parent.appendChild(h);
        break;
      }
      case "quote": {
        const q = document.createElement("blockquote");
        renderBlocks(block.blocks, q, inline, isLast);
        parent.appendChild(q);
        break;
      }
      case "list": {
        const list = document.createElement(block.ordered ? "ol" : "ul");
        if (block.ordered && block.start !== 1) (list as HTMLOListElement).start = block.start;
        block.items.forEach((item, k) => {
          const li = document.createElement("li");
          const lastItem = isLast && k === block.items.length - 1;
          // A first paragraph sits in the item itself, so tight lists stay tight.
          const [first, ...others] = item;
          if (first !== undefined && first.kind === "paragraph") {
            inline(first.text, li, lastItem && others.length === 0);
            renderBlocks(others, li, inline, lastItem);
          } else renderBlocks(item, li, inline, lastItem);
          list.appendChild(li);
        });
        parent.appendChild(list);
        break;
      }
      case "table": {
        const wrap = document.createElement("div");
        wrap.className = "qv-answer-table";
        const table = document.createElement("table");
        const columns = Math.max(1, block.head.length);
        const row = (cells: string[], tag: "th" | "td", lastRow: boolean) => {
          const tr = document.createElement("tr");
          for (let c = 0; c < columns; c += 1) {
            const cell = document.createElement(tag);
            const align = block.aligns[c];
            if (align !== null && align !== undefined) cell.style.textAlign = align;
            inline(cells[c] ?? "", cell, lastRow && c === columns - 1);
            tr.appendChild(cell);
          }
          return tr;
        };
        const thead = document.createElement("thead");
        thead.appendChild(row(block.head, "th", isLast && block.rows.length === 0));
        table.appendChild(thead);
        if (block.rows.length > 0) {
          const tbody = document.createElement("tbody");
          block.rows.forEach((r, k) =>
            tbody.appendChild(row(r, "td", isLast && k === block.rows.length - 1)),
          );
          table.appendChild(tbody);
        }
        wrap.appendChild(table);
        parent.appendChild(wrap);
        break;
      }
      case "paragraph": {
        const p = document.createElement("p");
        inline(block.text, p, isLast);
        parent.appendChild(p);
        break;
      }
    }
  });
}

/** Renders the text into the container, replacing what it held. */
export function renderAnswer(container: HTMLElement, text: string, options: AnswerOptions = {}): void {
  const streaming = options.streaming === true;
  const source = streaming ? holdBack(text) : text;
  const order = citationOrder(source);
  const wiki = (ref: WikiRef) => wikiNode(ref, options, order);
  const inline = (t: string, el: Node, last: boolean) => {
    const o: InlineOptions = { wiki, openEnd: streaming && last };
    renderInline(t, el, o);
  };
  const fragment = document.createDocumentFragment();
  renderBlocks(parseBlocks(source), fragment, inline, true);
  container.replaceChildren(fragment);
}
