// Live preview: outside the lines being edited the Markdown marks are hidden and rich elements
// are drawn in their place. Inline decorations are built for the visible ranges by a view
// plugin; whole-line and block decorations (tables, folded callouts, block math, diagrams,
// images) come from a state field, since the editor takes those only from state.
import { syntaxTree } from "@codemirror/language";
import {
  EditorSelection,
  Prec,
  RangeSetBuilder,
  StateEffect,
  StateField,
  type EditorState,
  type Extension,
  type Range,
  type Transaction,
} from "@codemirror/state";
import {
  Decoration,
  EditorView,
  ViewPlugin,
  WidgetType,
  keymap,
  type DecorationSet,
  type ViewUpdate,
} from "@codemirror/view";
import type { SyntaxNodeRef } from "@lezer/common";
import { isImage } from "../../client/assets";
import { CONTENT_CLASSES as C } from "../../styles/classes";
import { hoverTarget } from "../../ui/hoverTarget";
import { bodyStartIn } from "../frontMatterField";
import { linkHooksOf, pathOf } from "../../ui/editorRegistries";
import { calloutColour, calloutIcon, chevronIcon } from "./callouts";
import { embedDom, embedsIn, type EmbedDom } from "./embeds";
import { imageWidgetDom } from "./images";
import { renderInline, wikiDisplay } from "./inline";
import { drawDiagram, drawMath } from "./render";
import { blocksAfterEdit, inlineMath, scanBlocks, type Blocks, type Callout } from "./scan";
import { alignOf, cellRanges, formatTable, splitCells } from "../../lib/tables";

export const WIKI_LINK = /(!?)\[\[((?:[^[\]|#\n\\]|\\(?!\|))*)(?:(#)((?:[^[\]|\n\\]|\\(?!\|))*))?(?:(\\?\|)([^[\]\n]*))?\]\]/g;
const CODE_NODES = new Set([
  "InlineCode",
  "FencedCode",
  "CodeBlock",
  "HTMLBlock",
  "HTMLTag",
  "CommentBlock",
  "Comment",
  "CodeText",
]);

// ---- widgets ------------------------------------------------------------------------------

class TextWidget extends WidgetType {
  constructor(
    readonly text: string,
    readonly className: string,
  ) {
    super();
  }
  override eq(other: TextWidget) {
    return other.text === this.text && other.className === this.className;
  }
  override toDOM() {
    const el = document.createElement("span");
    el.className = this.className;
    el.textContent = this.text;
    return el;
  }
}

class TaskWidget extends WidgetType {
  constructor(
    readonly checked: boolean,
    readonly disabled: boolean,
  ) {
    super();
  }
  override eq(other: TaskWidget) {
    return other.checked === this.checked && other.disabled === this.disabled;
  }
  override toDOM() {
    const box = document.createElement("input");
    box.type = "checkbox";
    box.className = this.checked ? `${C.taskBox} ${C.taskChecked}` : C.taskBox;
    box.checked = this.checked;
    box.disabled = this.disabled;
    box.setAttribute("aria-label", this.checked ? "Done" : "To do");
    return box;
  }
  override ignoreEvent() {
    return false;
  }
}

class RuleWidget extends WidgetType {
  override eq() {
    return true;
  }
  override toDOM() {
    const hr = document.createElement("hr");
    hr.className = C.rule;
    return hr;
  }
}

class CalloutHeadWidget extends WidgetType {
  constructor(
    readonly type: string,
    readonly hasTitle: boolean,
  ) {
    super();
  }
  override eq(other: CalloutHeadWidget) {
    return other.type === this.type && other.hasTitle === this.hasTitle;
  }
  override toDOM() {
    const head = document.createElement("span");
    head.className = "qv-callout-head";
    const icon = calloutIcon(this.type);
    icon.classList.add(C.calloutIcon);
    head.appendChild(icon);
    if (!this.hasTitle) {
      const name = document.createElement("span");
      name.className = C.calloutTitle;
      name.textContent = this.type.charAt(0).toUpperCase() + this.type.slice(1);
      head.appendChild(name);
    }
    return head;
  }
}

class FoldWidget extends WidgetType {
  constructor(
    readonly line: number,
    readonly open: boolean,
  ) {
    super();
  }
  override eq(other: FoldWidget) {
    return other.open === this.open && other.line === this.line;
  }
  override toDOM() {
    const button = document.createElement("button");
    button.type = "button";
    button.className = this.open ? `${C.calloutFold} ${C.calloutOpen}` : C.calloutFold;
    button.dataset.foldLine = String(this.line);
    button.setAttribute("aria-label", this.open ? "Fold" : "Unfold");
    button.title = this.open ? "Fold" : "Unfold";
    button.appendChild(chevronIcon());
    return button;
  }
  override ignoreEvent() {
    return false;
  }
}

class MathWidget extends WidgetType {
  constructor(
    readonly source: string,
    readonly display: boolean,
  ) {
    super();
  }
  override eq(other: MathWidget) {
    return other.source === this.source && other.display === this.display;
  }
  override toDOM(view: EditorView) {
    const el = document.createElement(this.display ? "div" : "span");
    el.className = this.display ? C.mathBlock : "qv-math";
    drawMath(el, this.source, this.display, () => view.requestMeasure());
    return el;
  }
}

class DiagramWidget extends WidgetType {
  constructor(
    readonly source: string,
    readonly theme: string,
  ) {
    super();
  }
  override eq(other: DiagramWidget) {
    return other.source === this.source && other.theme === this.theme;
  }
  override toDOM(view: EditorView) {
    const el = document.createElement("div");
    el.className = C.diagram;
    drawDiagram(el, this.source, () => view.requestMeasure());
    return el;
  }
}

class TableWidget extends WidgetType {
  constructor(
    readonly lines: readonly string[],
    readonly from: number,
  ) {
    super();
  }
  override eq(other: TableWidget) {
    return other.from === this.from && other.lines.join("\n") === this.lines.join("\n");
  }
  override toDOM() {
    const rows = this.lines.map(splitCells);
    const header = rows[0] ?? [""];
    const columns = Math.max(1, header.length);
    const aligns = Array.from({ length: columns }, (_, c) => alignOf(rows[1]?.[c] ?? ""));
    const table = document.createElement("table");
    table.className = C.table;
    const offsets: number[] = [];
    let at = this.from;
    for (const line of this.lines) {
      offsets.push(at);
      at += line.length + 1;
    }
    const row = (cells: string[], r: number, tag: "th" | "td") => {
      const tr = document.createElement("tr");
      const ranges = cellRanges(this.lines[r] ?? "");
      for (let c = 0; c < columns; c += 1) {
        const cell = document.createElement(tag);
        const align = aligns[c];
        if (align !== null && align !== undefined) cell.style.textAlign = align;
        renderInline(cells[c] ?? "", cell);
        const range = ranges[c];
        cell.dataset.pos = String((offsets[r] ?? 0) + (range?.from ?? 0));
        tr.appendChild(cell);
      }
      return tr;
    };
    const head = document.createElement("thead");
    head.appendChild(row(header, 0, "th"));
    table.appendChild(head);
    const body = document.createElement("tbody");
    for (let r = 2; r < rows.length; r += 1) body.appendChild(row(rows[r] ?? [], r, "td"));
    table.appendChild(body);
    const wrap = document.createElement("div");
    wrap.className = "qv-table-wrap";
    wrap.appendChild(table);
    return wrap;
  }
  override ignoreEvent() {
    return false;
  }
}

class ImageWidget extends WidgetType {
  constructor(readonly target: { wiki: string } | { href: string }) {
    super();
  }
  override eq(other: ImageWidget) {
    return JSON.stringify(other.target) === JSON.stringify(this.target);
  }
  override toDOM(view: EditorView) {
    return imageWidgetDom(
      this.target,
      () => pathOf(view) ?? "",
      () => view.requestMeasure(),
    );
  }
}

/** The drawn embeds by element: an equal widget may take over another's element. */
const drawnEmbeds = new WeakMap<HTMLElement, EmbedDom>();

class EmbedWidget extends WidgetType {
  constructor(
    readonly target: string,
    readonly heading: string | null,
  ) {
    super();
  }
  override eq(other: EmbedWidget) {
    return other.target === this.target && other.heading === this.heading;
  }
  override toDOM(view: EditorView) {
    const embed = embedDom(
      this.target,
      this.heading,
      () => linkHooksOf(view)?.embeds ?? null,
      () => view.requestMeasure(),
    );
    drawnEmbeds.set(embed.dom, embed);
    return embed.dom;
  }
  override destroy(dom: HTMLElement) {
    drawnEmbeds.get(dom)?.destroy();
  }
  override ignoreEvent() {
    return true;
  }
}

// ---- active lines --------------------------------------------------------------------------

/** Line numbers touched by any selection range. */
function selectedLines(state: EditorState): Set<number> {
  const lines = new Set<number>();
  for (const range of state.selection.ranges) {
    const a = state.doc.lineAt(range.from).number;
    const b = state.doc.lineAt(range.to).number;
    for (let n = a; n <= b; n += 1) lines.add(n);
  }
  return lines;
}

// ---- the block field ------------------------------------------------------------------------

const toggleFold = StateEffect.define<number>();

/** The lines block decorations are built for: the viewport with a wide margin around it. */
interface LineWindow {
  first: number;
  last: number;
}

const setWindow = StateEffect.define<LineWindow>();
/** Lines kept drawn beyond the viewport on either side, and the least margin before it moves. */
const WINDOW_MARGIN = 300;
const WINDOW_SLACK = 100;

interface BlockState {
  blocks: Blocks;
  window: LineWindow;
  /** Start positions of callouts the user flipped against their default. */
  flips: readonly number[];
  deco: DecorationSet;
  atomic: DecorationSet;
  theme: string;
}

const currentTheme = () =>
  typeof document === "undefined" ? "light" : (document.documentElement.dataset.theme ?? "light");

export const themeChanged = StateEffect.define<string>();

function calloutOpen(state: EditorState, callout: Callout, flips: readonly number[]): boolean {
  const start = state.doc.line(callout.first).from;
  const flipped = flips.includes(start);
  if (callout.fold === "") return true;
  return callout.fold === "-" ? flipped : !flipped;
}

function buildBlocks(
  state: EditorState,
  blocks: Blocks,
  flips: readonly number[],
  theme: string,
  win: LineWindow,
) {
  const doc = state.doc;
  const outside = (b: { first: number; last: number }) => b.last < win.first || b.first > win.last;
  const decos: Range<Decoration>[] = [];
  const atomic: Range<Decoration>[] = [];
  const selected = selectedLines(state);
  const touched = (first: number, last: number) => {
    for (let n = first; n <= last; n += 1) if (selected.has(n)) return true;
    return false;
  };
  const head = state.selection.main.head;

  for (const table of blocks.tables) {
    if (outside(table) || touched(table.first, table.last)) continue;
    const from = doc.line(table.first).from;
    const to = doc.line(table.last).to;
    const lines: string[] = [];
    for (let n = table.first; n <= table.last; n += 1) lines.push(doc.line(n).text);
    decos.push(Decoration.replace({ widget: new TableWidget(lines, from), block: true }).range(from, to));
  }

  for (const callout of blocks.callouts) {
    if (callout.fold === "" || callout.last === callout.first || outside(callout)) continue;
    if (calloutOpen(state, callout, flips)) continue;
    const from = doc.line(callout.first).to;
    const to = doc.line(callout.last).to;
    if (head > from && head <= to) continue;
    const hide = Decoration.replace({ block: true });
    decos.push(hide.range(from + 1 > to ? from : doc.line(callout.first + 1).from, to));
    atomic.push(hide.range(from, to));
  }

  for (const block of blocks.maths) {
    if (outside(block)) continue;
    const inner = block.kind === "diagram" ? block.source : block.source;
    if (inner.trim() === "") continue;
    const widget =
      block.kind === "diagram" ? new DiagramWidget(block.source, theme) : new MathWidget(block.source, true);
    const from = doc.line(block.first).from;
    const to = doc.line(block.last).to;
    if (block.whole && !touched(block.first, block.last)) {
      decos.push(Decoration.replace({ widget, block: true }).range(from, to));
    } else decos.push(Decoration.widget({ widget, block: true, side: 1 }).range(to));
  }

  // Images and embedded notes below each line holding "![" outside fenced code; images once
  // per path and line.
  const start = Math.max(doc.lineAt(bodyStartIn(state)).number, win.first);
  for (let n = start; n <= Math.min(doc.lines, win.last); n += 1) {
    if (blocks.inFence.has(n)) continue;
    const line = doc.line(n);
    if (!line.text.includes("![")) continue;
    const seen = new Set<string>();
    for (const target of imageTargets(line.text)) {
      const key = JSON.stringify(target);
      if (seen.has(key)) continue;
      seen.add(key);
      decos.push(Decoration.widget({ widget: new ImageWidget(target), block: true, side: 2 }).range(line.to));
    }
    for (const embed of embedsIn(line.text))
      decos.push(
        Decoration.widget({
          widget: new EmbedWidget(embed.target, embed.heading),
          block: true,
          side: 3,
        }).range(line.to),
      );
  }
  return { deco: Decoration.set(decos, true), atomic: Decoration.set(atomic, true) };
}

/** The image links and image embeds of a line whose targets are local images. */
export function imageTargets(line: string): Array<{ wiki: string } | { href: string }> {
  const found: Array<{ at: number; target: { wiki: string } | { href: string } }> = [];
  for (const m of line.matchAll(/!\[(?:\\.|[^\]\\])*\]\(\s*(<[^>]*>|[^\s)]*)(?:\s+"[^"]*")?\s*\)/g)) {
    const href = (m[1] ?? "").replace(/^<(.*)>$/, "$1").split(/[#?]/)[0] ?? "";
    if (href === "" || /^[a-z][a-z0-9+.-]*:/i.test(href) || !isImage(href)) continue;
    found.push({ at: m.index, target: { href: m[1] ?? "" } });
  }
  for (const m of line.matchAll(WIKI_LINK)) {
    if (m[1] !== "!") continue;
    const target = (m[2] ?? "").trim();
    if (target === "" || !isImage(target)) continue;
    found.push({ at: m.index, target: { wiki: target } });
  }
  return found.sort((a, b) => a.at - b.at).map((f) => f.target);
}

function blockState(
  state: EditorState,
  flips: readonly number[],
  theme: string,
  win: LineWindow,
  blocks?: Blocks,
): BlockState {
  const b = blocks ?? scanBlocks(state.doc, state.doc.lineAt(bodyStartIn(state)).number);
  return { blocks: b, flips, theme, window: win, ...buildBlocks(state, b, flips, theme, win) };
}

export const blockField = StateField.define<BlockState>({
  create: (state) => blockState(state, [], currentTheme(), { first: 1, last: 2 * WINDOW_MARGIN }),
  update(value, tr: Transaction) {
    let flips = tr.docChanged ? value.flips.map((p) => tr.changes.mapPos(p)) : value.flips;
    let theme = value.theme;
    let win = value.window;
    if (tr.docChanged) {
      // The window follows the lines it held through the edit.
      const before = tr.startState.doc;
      const from = tr.changes.mapPos(before.line(Math.min(win.first, before.lines)).from, -1);
      const first = tr.state.doc.lineAt(from).number;
      win = { first, last: Math.max(first, win.last + tr.state.doc.lines - before.lines) };
    }
    let changed = tr.docChanged || tr.selection !== undefined;
    for (const effect of tr.effects) {
      if (effect.is(toggleFold)) {
        flips = flips.includes(effect.value)
          ? flips.filter((p) => p !== effect.value)
          : [...flips, effect.value];
        changed = true;
      } else if (effect.is(themeChanged)) {
        theme = effect.value;
        changed = true;
      } else if (effect.is(setWindow)) {
        win = effect.value;
        changed = true;
      }
    }
    if (!changed) return value;
    let blocks: Blocks | null = value.blocks;
    if (tr.docChanged) {
      let change: { fromA: number; toA: number; fromB: number; toB: number } | null = null;
      let count = 0;
      tr.changes.iterChanges((fromA, toA, fromB, toB) => {
        count += 1;
        change = { fromA, toA, fromB, toB };
      });
      const body = tr.state.doc.lineAt(bodyStartIn(tr.state)).number;
      const sameBody = body === tr.startState.doc.lineAt(bodyStartIn(tr.startState)).number;
      blocks =
        count === 1 && sameBody
          ? blocksAfterEdit(value.blocks, tr.startState.doc, tr.state.doc, change, body)
          : null;
    }
    return blockState(tr.state, flips, theme, win, blocks ?? undefined);
  },
  provide: (f) => [
    EditorView.decorations.from(f, (v) => v.deco),
    EditorView.atomicRanges.of((view) => view.state.field(f).atomic),
  ],
});

// ---- inline decorations over the visible ranges ----------------------------------------------

const hidden = Decoration.replace({});
const linkMark = (attrs: Record<string, string>, wiki: boolean) =>
  Decoration.mark({ class: wiki ? `${C.link} ${C.wikiLink}` : C.link, attributes: attrs });

function inCode(state: EditorState, pos: number): boolean {
  for (
    let node: SyntaxNodeRef | null = syntaxTree(state).resolveInner(pos, 1);
    node !== null;
    node = node.node.parent
  ) {
    if (CODE_NODES.has(node.name)) return true;
  }
  return false;
}

export function buildInline(
  state: EditorState,
  ranges: ReadonlyArray<{ from: number; to: number }>,
  focused: boolean,
): DecorationSet {
  const doc = state.doc;
  const decos: Range<Decoration>[] = [];
  const active = focused ? selectedLines(state) : new Set<number>();
  const selected = selectedLines(state);
  const body = bodyStartIn(state);
  const { blocks } = state.field(blockField);
  const writable = !state.readOnly;
  const isActive = (pos: number) => active.has(doc.lineAt(pos).number);

  const calloutLines = new Map<number, Callout>();
  for (const callout of blocks.callouts)
    for (let n = callout.first; n <= callout.last; n += 1) calloutLines.set(n, callout);

  for (const { from, to } of ranges) {
    const start = Math.max(from, body);
    if (start > to) continue;
    // Syntax marks from the parse tree.
    syntaxTree(state).iterate({
      from: start,
      to,
      enter: (node) => {
        const name = node.name;
        if (name === "FencedCode") {
          const first = doc.lineAt(node.from).number;
          const last = doc.lineAt(node.to).number;
          for (let n = first; n <= last; n += 1) {
            const line = doc.line(n);
            if (line.to < start || line.from > to) continue;
            const cls = [C.codeLine, n === first ? C.codeFirst : "", n === last ? C.codeLast : ""]
              .join(" ")
              .trim();
            decos.push(Decoration.line({ class: cls }).range(line.from));
            if (
              !active.has(n) &&
              (n === first || (n === last && /^\s*(`{3,}|~{3,})\s*$/.test(line.text))) &&
              line.length > 0
            )
              decos.push(hidden.range(line.from, line.to));
          }
          return false;
        }
        if (isActive(node.from)) return;
        switch (name) {
          case "HeaderMark": {
            const line = doc.lineAt(node.from);
            const parent = node.node.parent?.name ?? "";
            if (parent.startsWith("SetextHeading")) {
              if (line.length > 0) decos.push(hidden.range(line.from, line.to));
            } else if (node.from === line.from || /^\s*$/.test(doc.sliceString(line.from, node.from))) {
              const after = doc.sliceString(node.to, node.to + 1) === " " ? 1 : 0;
              decos.push(hidden.range(node.from, node.to + after));
            } else {
              const before = doc.sliceString(node.from - 1, node.from) === " " ? 1 : 0;
              decos.push(hidden.range(node.from - before, node.to));
            }
            return;
          }
          case "EmphasisMark":
          case "StrikethroughMark":
          case "CodeMark":
            if (node.node.parent?.name !== "FencedCode") decos.push(hidden.range(node.from, node.to));
            return;
          case "Escape":
            decos.push(hidden.range(node.from, node.from + 1));
            return;
          case "QuoteMark": {
            const line = doc.lineAt(node.from);
            if (calloutLines.has(line.number)) return;
            decos.push(Decoration.line({ class: C.quote }).range(line.from));
            const after = doc.sliceString(node.to, node.to + 1) === " " ? 1 : 0;
            decos.push(hidden.range(node.from, node.to + after));
            return;
          }
          case "HorizontalRule":
            decos.push(Decoration.replace({ widget: new RuleWidget() }).range(node.from, node.to));
            return;
          case "ListMark": {
            const item = node.node.parent;
            const task = item?.getChild("Task");
            if (task !== null && task !== undefined) {
              const marker = task.getChild("TaskMarker");
              if (marker !== null) {
                const mark = doc.sliceString(marker.from, marker.to);
                const checked = /\[[xX]\]/.test(mark);
                decos.push(
                  Decoration.replace({ widget: new TaskWidget(checked, !writable) }).range(
                    node.from,
                    marker.to + (doc.sliceString(marker.to, marker.to + 1) === " " ? 1 : 0),
                  ),
                );
                if (checked && marker.to + 1 < task.to)
                  decos.push(Decoration.mark({ class: C.taskDone }).range(marker.to + 1, task.to));
                return;
              }
            }
            if (item?.parent?.name === "BulletList")
              decos.push(
                Decoration.replace({ widget: new TextWidget("•", "qv-bullet") }).range(node.from, node.to),
              );
            return;
          }
          case "Link": {
            const marks = node.node.getChildren("LinkMark");
            const url = node.node.getChild("URL");
            // Only inline links with a target; "[[" belongs to wiki links.
            if (marks.length < 2 || doc.sliceString(node.from, node.from + 1) !== "[") return;
            if (doc.sliceString(node.from - 1, node.from + 2).includes("[[") || url === null) return false;
            const open = marks[0] as SyntaxNodeRef;
            const close = marks[1] as SyntaxNodeRef;
            if (close.from <= open.to) return;
            const href = url === null ? "" : doc.sliceString(url.from, url.to).replace(/^<(.*)>$/, "$1");
            decos.push(hidden.range(open.from, open.to));
            decos.push(linkMark({ "data-href": href }, false).range(open.to, close.from));
            decos.push(hidden.range(close.from, node.to));
            return false;
          }
          case "Image": {
            const url = node.node.getChild("URL");
            const href = url === null ? "" : doc.sliceString(url.from, url.to).replace(/^<(.*)>$/, "$1");
            if (href === "" || /^[a-z][a-z0-9+.-]*:/i.test(href)) return false;
            decos.push(hidden.range(node.from, node.to));
            const line = doc.lineAt(node.from);
            if (line.text.trim() === doc.sliceString(node.from, node.to))
              decos.push(Decoration.line({ class: "qv-image-line" }).range(line.from));
            return false;
          }
          case "Autolink": {
            const marks = node.node.getChildren("LinkMark");
            const url = node.node.getChild("URL");
            if (marks.length !== 2 || url === null) return false;
            decos.push(hidden.range(node.from, node.from + 1));
            decos.push(
              linkMark({ "data-href": doc.sliceString(url.from, url.to) }, false).range(url.from, url.to),
            );
            decos.push(hidden.range(node.to - 1, node.to));
            return false;
          }
        }
        return;
      },
    });

    // Line-wise: callouts, wiki links and inline math.
    for (let pos = start; pos <= to;) {
      const line = doc.lineAt(pos);
      pos = line.to + 1;
      const n = line.number;
      const callout = calloutLines.get(n);
      if (callout !== undefined) {
        const cls = [
          C.callout,
          n === callout.first ? C.calloutFirst : "",
          n === callout.last ? C.calloutLast : "",
        ]
          .join(" ")
          .trim();
        decos.push(
          Decoration.line({
            class: cls,
            attributes: {
              style: `--callout-color: ${calloutColour(callout.type)}`,
              "data-callout": callout.type,
            },
          }).range(line.from),
        );
        if (!active.has(n)) {
          if (n === callout.first) {
            decos.push(
              Decoration.replace({ widget: new CalloutHeadWidget(callout.type, callout.title !== "") }).range(
                line.from,
                line.from + callout.titleAt,
              ),
            );
            if (callout.title !== "")
              decos.push(
                Decoration.mark({ class: C.calloutTitle }).range(line.from + callout.titleAt, line.to),
              );
          } else {
            const prefix = /^>\s?/.exec(line.text)?.[0].length ?? 0;
            if (prefix > 0) decos.push(hidden.range(line.from, line.from + prefix));
          }
        }
        if (n === callout.first && callout.fold !== "") {
          decos.push(
            Decoration.widget({
              widget: new FoldWidget(n, calloutOpen(state, callout, state.field(blockField).flips)),
              side: 1,
            }).range(line.to),
          );
        }
      }
      if (blocks.inFence.has(n)) continue;
      if (!active.has(n) && line.text.includes("[[")) {
        for (const m of line.text.matchAll(WIKI_LINK)) {
          const at = line.from + m.index;
          if (inCode(state, at)) continue;
          const [whole, bang, target = "", hash, heading = "", bar, label = ""] = m;
          const end = at + whole.length;
          if (bang === "!") {
            decos.push(hidden.range(at, end));
            continue;
          }
          if (target.trim() === "" && heading.trim() === "") continue;
          const attrs = { "data-wiki": whole.slice(2, -2) };
          if (bar !== undefined) {
            const labelFrom = end - 2 - label.length;
            decos.push(hidden.range(at, labelFrom));
            if (label.length > 0) decos.push(linkMark(attrs, true).range(labelFrom, end - 2));
            decos.push(hidden.range(end - 2, end));
            continue;
          }
          decos.push(hidden.range(at, at + 2));
          const tFrom = at + 2;
          const tTo = tFrom + target.length;
          if (hash !== undefined) {
            if (target.trim() !== "") {
              decos.push(linkMark(attrs, true).range(tFrom, tTo));
              decos.push(
                Decoration.replace({ widget: new TextWidget(" › ", `${C.link} ${C.wikiLink}`) }).range(
                  tTo,
                  tTo + 1,
                ),
              );
            } else decos.push(hidden.range(tTo, tTo + 1));
            if (heading.length > 0) decos.push(linkMark(attrs, true).range(tTo + 1, end - 2));
          } else if (target.length > 0) decos.push(linkMark(attrs, true).range(tFrom, tTo));
          decos.push(hidden.range(end - 2, end));
        }
      }
      if (!selected.has(n) && line.text.includes("$")) {
        for (const m of inlineMath(line.text)) {
          if (inCode(state, line.from + m.from)) continue;
          decos.push(
            Decoration.replace({ widget: new MathWidget(m.source, false) }).range(
              line.from + m.from,
              line.from + m.to,
            ),
          );
        }
      }
    }
  }
  return Decoration.set(dropOverlaps(decos), true);
}

/** Replacing ranges may not overlap; the earliest, widest wins. */
function dropOverlaps(decos: Range<Decoration>[]): Range<Decoration>[] {
  decos.sort((a, b) => a.from - b.from || a.value.startSide - b.value.startSide);
  const out: Range<Decoration>[] = [];
  let replacedTo = -1;
  for (const d of decos) {
    const replacing =
      (d.value as { point?: boolean }).point === true ||
      (d.value.spec.widget !== undefined && d.from !== d.to);
    if (d.from < replacedTo && d.from !== d.to) continue;
    if (
      replacing ||
      (d.from < d.to && d.value.spec.class === undefined && d.value.spec.attributes === undefined)
    ) {
      if (d.from < replacedTo) continue;
      if (d.to > d.from) replacedTo = d.to;
    }
    out.push(d);
  }
  return out;
}

const inlinePlugin = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = buildInline(view.state, view.visibleRanges, view.hasFocus);
    }
    update(update: ViewUpdate) {
      if (
        update.docChanged ||
        update.viewportChanged ||
        update.selectionSet ||
        update.focusChanged ||
        syntaxTree(update.state) !== syntaxTree(update.startState) ||
        update.state.field(blockField) !== update.startState.field(blockField)
      )
        this.decorations = buildInline(update.state, update.view.visibleRanges, update.view.hasFocus);
    }
  },
  { decorations: (p) => p.decorations },
);

// ---- clicks, hover targets and theme ---------------------------------------------------------

const TASK_LINE = /^(\s*(?:>\s*)*(?:[-*+]|\d+[.)])\s+\[)([ xX])\]/;

/** Flips the task box on a line; nothing when the line holds none. */
export function toggleTask(view: EditorView, pos: number): boolean {
  if (view.state.readOnly) return false;
  const line = view.state.doc.lineAt(pos);
  const m = TASK_LINE.exec(line.text);
  if (m === null) return false;
  const at = line.from + (m[1] as string).length;
  view.dispatch({
    changes: { from: at, to: at + 1, insert: m[2] === " " ? "x" : " " },
    userEvent: "input.toggle",
  });
  return true;
}

function linkOf(el: HTMLElement): { wiki: string } | { href: string } | null {
  if (el.dataset.wiki !== undefined) return { wiki: el.dataset.wiki };
  if (el.dataset.href !== undefined) return { href: el.dataset.href };
  return null;
}

const events = EditorView.domEventHandlers({
  mousedown(event, view) {
    if (event.button !== 0) return false;
    const el = event.target as HTMLElement;
    if (el instanceof HTMLInputElement && el.classList.contains(C.taskBox)) {
      event.preventDefault();
      if (!event.shiftKey) toggleTask(view, view.posAtDOM(el));
      return true;
    }
    const fold = el.closest<HTMLElement>("[data-fold-line]");
    if (fold !== null) {
      event.preventDefault();
      const line = view.state.doc.line(Number(fold.dataset.foldLine));
      view.dispatch({ effects: toggleFold.of(line.from) });
      return true;
    }
    const link = el.closest<HTMLElement>("[data-wiki], [data-href]");
    if (link !== null) {
      const target = linkOf(link);
      if (target !== null) {
        if (event.shiftKey) return false;
        event.preventDefault();
        linkHooksOf(view)?.follow(target);
        return true;
      }
    }
    const cell = el.closest<HTMLElement>("td[data-pos], th[data-pos]");
    if (cell !== null) {
      event.preventDefault();
      view.dispatch({ selection: EditorSelection.cursor(Number(cell.dataset.pos)) });
      view.focus();
      return true;
    }
    return false;
  },
  mouseover(event, view) {
    const link = (event.target as HTMLElement).closest<HTMLElement>("[data-wiki], [data-href]");
    if (link === null || link.dataset.previewPath !== undefined) return false;
    const target = linkOf(link);
    const note = target === null ? null : (linkHooksOf(view)?.noteOf(target) ?? null);
    if (note !== null) hoverTarget(link, note);
    return false;
  },
});

/** Moves the block field's window when the viewport comes near its edge. */
const windowWatch = ViewPlugin.fromClass(
  class {
    constructor(view: EditorView) {
      this.check(view);
    }
    update(update: ViewUpdate) {
      if (update.viewportChanged || update.docChanged) this.check(update.view);
    }
    check(view: EditorView) {
      const doc = view.state.doc;
      const first = doc.lineAt(view.viewport.from).number;
      const last = doc.lineAt(view.viewport.to).number;
      const win = view.state.field(blockField).window;
      const nearTop = win.first > 1 && first - win.first < WINDOW_SLACK;
      const nearBottom = win.last < doc.lines && win.last - last < WINDOW_SLACK;
      if (!nearTop && !nearBottom) return;
      const next = { first: Math.max(1, first - WINDOW_MARGIN), last: last + WINDOW_MARGIN };
      queueMicrotask(() => {
        const now = view.state.field(blockField).window;
        if (now.first !== next.first || now.last !== next.last)
          view.dispatch({ effects: setWindow.of(next) });
      });
    }
  },
);

/** Tells the block field when the page theme changes, so diagrams are drawn again. */
const themeWatch = ViewPlugin.fromClass(
  class {
    observer: MutationObserver;
    constructor(view: EditorView) {
      this.observer = new MutationObserver(() => {
        const theme = currentTheme();
        if (theme !== view.state.field(blockField).theme) view.dispatch({ effects: themeChanged.of(theme) });
      });
      this.observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    }
    destroy() {
      this.observer.disconnect();
    }
  },
);

// ---- tables: waiting for formatting, Tab and Shift+Tab ---------------------------------------

const FORMAT_EVENT = "input.format";
const setWaiting = StateEffect.define<readonly number[]>();

/** Start positions of tables edited since they were last formatted. */
const waitingField = StateField.define<readonly number[]>({
  create: () => [],
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(setWaiting)) return effect.value;
    if (!tr.docChanged) return value;
    let next = value.map((p) => tr.changes.mapPos(p));
    if (tr.isUserEvent(FORMAT_EVENT)) return next;
    const { blocks } = tr.state.field(blockField);
    tr.changes.iterChangedRanges((_fa, _ta, fromB, toB) => {
      for (const t of blocks.tables) {
        const from = tr.state.doc.line(t.first).from;
        const to = tr.state.doc.line(t.last).to;
        if ((fromB >= from && fromB <= to) || (toB >= from && toB <= to)) next = [...next, from];
      }
    });
    return [...new Set(next)];
  },
});

/** The changes that format every waiting table that does not hold the cursor. */
export function formatWaiting(state: EditorState, keepCursorTable: boolean) {
  const waiting = state.field(waitingField);
  if (waiting.length === 0) return null;
  const { blocks } = state.field(blockField);
  const head = state.selection.main.head;
  const changes: Array<{ from: number; to: number; insert: string }> = [];
  for (const t of blocks.tables) {
    const from = state.doc.line(t.first).from;
    const to = state.doc.line(t.last).to;
    if (!waiting.some((p) => p >= from && p <= to)) continue;
    if (keepCursorTable && head >= from && head <= to) continue;
    const lines: string[] = [];
    for (let n = t.first; n <= t.last; n += 1) lines.push(state.doc.line(n).text);
    const formatted = formatTable(lines);
    if (formatted === null) continue;
    const text = formatted.join("\n");
    if (text !== lines.join("\n")) changes.push({ from, to, insert: text });
  }
  return changes;
}

const formatOnLeave = EditorView.updateListener.of((update) => {
  if (!update.selectionSet || update.transactions.some((tr) => tr.isUserEvent(FORMAT_EVENT))) return;
  const changes = formatWaiting(update.state, true);
  if (changes === null) return;
  const view = update.view;
  queueMicrotask(() => {
    const now = formatWaiting(view.state, true);
    if (now === null) return;
    const waiting = view.state.field(waitingField);
    const { blocks } = view.state.field(blockField);
    const head = view.state.selection.main.head;
    // The tables just formatted (or unchanged) stop waiting.
    const done = blocks.tables
      .map((t) => ({ from: view.state.doc.line(t.first).from, to: view.state.doc.line(t.last).to }))
      .filter((t) => !(head >= t.from && head <= t.to));
    const left = waiting.filter((p) => !done.some((t) => p >= t.from && p <= t.to));
    view.dispatch({
      changes: now,
      effects: setWaiting.of(left),
      userEvent: FORMAT_EVENT,
    });
  });
});

/**
 * Formats the waiting tables at once (a save writes no unaligned table); with `keepCursorTable`
 * the table holding the cursor keeps waiting. Nothing happens without the live-preview group.
 */
export function tablesWaiting(state: EditorState): boolean {
  return (state.field(waitingField, false)?.length ?? 0) > 0;
}

export function formatWaitingNow(view: EditorView, keepCursorTable: boolean): void {
  const waiting = view.state.field(waitingField, false);
  if (waiting === undefined || waiting.length === 0) return;
  const changes = formatWaiting(view.state, keepCursorTable) ?? [];
  const { blocks } = view.state.field(blockField);
  const head = view.state.selection.main.head;
  const done = blocks.tables
    .map((t) => ({ from: view.state.doc.line(t.first).from, to: view.state.doc.line(t.last).to }))
    .filter((t) => !(keepCursorTable && head >= t.from && head <= t.to));
  const left = waiting.filter((p) => !done.some((t) => p >= t.from && p <= t.to));
  view.dispatch({ changes, effects: setWaiting.of(left), userEvent: FORMAT_EVENT });
}

/** The table cells in order, for Tab: each cell's text range in the document. */
function tableCells(state: EditorState, first: number, last: number) {
  const cells: Array<{ from: number; to: number; line: number }> = [];
  for (let n = first; n <= last; n += 1) {
    if (n === first + 1) continue;
    const line = state.doc.line(n);
    for (const r of cellRanges(line.text))
      cells.push({ from: line.from + r.from, to: line.from + r.to, line: n });
  }
  return cells;
}

function moveCell(view: EditorView, forward: boolean): boolean {
  const state = view.state;
  const head = state.selection.main.head;
  const n = state.doc.lineAt(head).number;
  const table = state.field(blockField).blocks.tables.find((t) => n >= t.first && n <= t.last);
  if (table === undefined) return false;
  const cells = tableCells(state, table.first, table.last);
  let current = -1;
  cells.forEach((cell, i) => {
    if (state.doc.line(cell.line).from <= head && cell.from <= head + 1) current = i;
  });
  if (forward) {
    const next = cells[current + 1];
    if (next !== undefined) {
      view.dispatch({ selection: EditorSelection.single(next.from, next.to), scrollIntoView: true });
      return true;
    }
    const headerCells = splitCells(state.doc.line(table.first).text).length;
    const end = state.doc.line(table.last).to;
    const insert = `\n|${" |".repeat(headerCells)}`;
    view.dispatch({
      changes: { from: end, insert },
      selection: EditorSelection.cursor(end + 3),
      scrollIntoView: true,
      userEvent: "input",
    });
    return true;
  }
  const prev = cells[current - 1];
  if (prev !== undefined)
    view.dispatch({ selection: EditorSelection.single(prev.from, prev.to), scrollIntoView: true });
  return true;
}

const tableKeys = Prec.high(
  keymap.of([
    { key: "Tab", run: (view) => moveCell(view, true) },
    { key: "Shift-Tab", run: (view) => moveCell(view, false) },
  ]),
);

export function livePreview(): Extension {
  return [blockField, waitingField, inlinePlugin, events, themeWatch, windowWatch, tableKeys, formatOnLeave];
}
