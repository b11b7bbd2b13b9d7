// The editor's extensions in their set-up order, its Markdown highlight style and its theme.
import { Compartment, EditorState, StateEffect, StateField, type Extension } from "@codemirror/state";
import {
  Decoration,
  EditorView,
  drawSelection,
  keymap,
  placeholder,
  ViewPlugin,
  type DecorationSet,
  type KeyBinding,
  type ViewUpdate,
} from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { markdown, markdownLanguage } from "@codemirror/lang-markdown";
import { languages } from "@codemirror/language-data";
import { search } from "@codemirror/search";
import { completionKeymap } from "@codemirror/autocomplete";
import { tags as t } from "@lezer/highlight";
import { CONTENT_CLASSES } from "../styles/classes";
import { frontMatterExtension } from "./frontMatterField";
import { slotExtensions } from "../ui/editorRegistries";

const markdownStyle = HighlightStyle.define([
  {
    tag: t.heading1,
    fontFamily: "var(--serif)",
    fontSize: "2em",
    fontWeight: "500",
    letterSpacing: "-0.015em",
  },
  { tag: t.heading2, fontSize: "1.5em", fontWeight: "500", letterSpacing: "-0.01em" },
  { tag: t.heading3, fontSize: "1.22em", fontWeight: "500" },
  { tag: [t.heading4, t.heading5, t.heading6], fontWeight: "600" },
  { tag: t.strong, fontWeight: "600" },
  { tag: t.emphasis, fontStyle: "italic" },
  { tag: t.strikethrough, textDecoration: "line-through" },
  {
    tag: t.link,
    textDecoration: "underline",
    textDecorationColor: "var(--line-focus)",
    textUnderlineOffset: "3px",
  },
  { tag: [t.url, t.processingInstruction, t.meta, t.contentSeparator], color: "var(--text-faint)" },
  { tag: t.monospace, fontFamily: "var(--mono)", fontSize: "0.9em", color: "var(--code)" },
  { tag: t.list, color: "var(--text-dim)" },
  { tag: t.quote, color: "var(--text-dim)" },
  // Fenced code of the languages loaded on first use.
  { tag: [t.keyword, t.operatorKeyword], color: "var(--c-violet)" },
  { tag: [t.string, t.special(t.string)], color: "var(--c-green)" },
  { tag: [t.number, t.bool, t.null], color: "var(--c-orange)" },
  { tag: t.comment, color: "var(--text-faint)", fontStyle: "italic" },
  { tag: [t.function(t.variableName), t.function(t.propertyName)], color: "var(--c-blue)" },
  { tag: [t.typeName, t.className], color: "var(--c-teal)" },
]);

const theme = EditorView.theme({
  "&": {
    backgroundColor: "transparent",
    color: "var(--text)",
    fontFamily: "var(--sans)",
    fontSize: "var(--text-lg)",
    height: "100%",
  },
  "&.cm-focused": { outline: "none" },
  ".qv-caret-rest > .cm-cursorLayer": { animation: "none !important" },
  ".cm-scroller": { fontFamily: "var(--sans)", lineHeight: "1.7", overflow: "auto" },
  ".cm-content": {
    maxWidth: "720px",
    margin: "0 auto",
    padding: "8px 24px 160px",
    caretColor: "var(--accent)",
  },
  ".cm-line": { padding: "0" },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--accent)", borderLeftWidth: "2px" },
  ".cm-activeLine": { backgroundColor: "transparent" },
  "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, ::selection":
    {
      backgroundColor: "var(--selection)",
    },
  ".cm-placeholder": { color: "var(--text-faint)" },
  ".cm-searchMatch": {
    backgroundColor: "var(--accent-soft)",
    outline: "1px solid var(--accent-line)",
    borderRadius: "2px",
  },
  ".cm-searchMatch-selected": { backgroundColor: "var(--accent-line)" },
  ".cm-tooltip": {
    border: "1px solid var(--line-strong)",
    backgroundColor: "var(--surface)",
    borderRadius: "var(--radius)",
  },
  ".cm-tooltip.cm-tooltip-autocomplete > ul": {
    fontFamily: "var(--sans)",
    fontSize: "var(--text-sm)",
    maxHeight: "18em",
    minWidth: "240px",
    maxWidth: "420px",
  },
  ".cm-tooltip.cm-tooltip-autocomplete > ul > li": { padding: "4px 10px" },
  ".cm-completionDetail": {
    marginLeft: "auto",
    paddingLeft: "12px",
    color: "var(--text-faint)",
    fontStyle: "normal",
  },
  ".cm-tooltip-autocomplete ul li[aria-selected]": {
    backgroundColor: "var(--surface-active)",
    color: "var(--text)",
  },
});

// ---- the jump flash ------------------------------------------------------------------------

export const FLASH_MS = 1600;
export const flashLine = StateEffect.define<number | null>();
const flashMark = Decoration.line({ class: CONTENT_CLASSES.jumpFlash });

const flashField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    let next = deco.map(tr.changes);
    for (const effect of tr.effects) {
      if (effect.is(flashLine)) {
        next =
          effect.value === null
            ? Decoration.none
            : Decoration.set([flashMark.range(tr.state.doc.lineAt(effect.value).from)]);
      }
    }
    return next;
  },
  provide: (f) => EditorView.decorations.from(f),
});

/** Flashes the line at a position, removing the highlight after 1,600 ms. */
export function flash(view: EditorView, pos: number): void {
  view.dispatch({ effects: flashLine.of(pos) });
  setTimeout(() => {
    if (view.dom.isConnected) view.dispatch({ effects: flashLine.of(null) });
  }, FLASH_MS);
}

// ---- assembly ------------------------------------------------------------------------------

export interface SetupOptions {
  writable: boolean;
  /** mod+S and other keys the editor's owner handles. */
  keys: readonly KeyBinding[];
  /** Told of every update (text, selection, focus). */
  onUpdate: Extension;
}

export interface Setup {
  extensions: Extension[];
  /** Holds the live-preview group; emptied in source mode. */
  livePreview: Compartment;
}

export function livePreviewGroup(): Extension[] {
  return slotExtensions("livePreview");
}

/** Seconds without input after which the caret stops blinking, as the desktop's text fields do. */
const CARET_BLINK_SECONDS = 10;

/**
 * Rests the caret after a while without input: it stays shown but stops blinking, so an open
 * note that nobody touches costs no drawing (each blink repaints, which on a long note is not
 * cheap). Any change of text, selection or focus blinks it again.
 */
const caretRest = ViewPlugin.fromClass(
  class {
    timer: ReturnType<typeof setTimeout> | undefined;
    constructor(readonly view: EditorView) {
      this.wake();
    }
    update(update: ViewUpdate) {
      if (update.docChanged || update.selectionSet || update.focusChanged) this.wake();
    }
    wake() {
      clearTimeout(this.timer);
      this.view.scrollDOM.classList.remove("qv-caret-rest");
      this.timer = setTimeout(() => this.view.scrollDOM.classList.add("qv-caret-rest"), CARET_BLINK_SECONDS * 1000);
    }
    destroy() {
      clearTimeout(this.timer);
    }
  },
);

export function editorSetup(options: SetupOptions): Setup {
  const livePreview = new Compartment();
  const extensions: Extension[] = [
    history(),
    drawSelection(),
    caretRest,
    markdown({ base: markdownLanguage, codeLanguages: languages }),
    EditorView.lineWrapping,
    syntaxHighlighting(markdownStyle),
    frontMatterExtension(),
    slotExtensions("hashtags"),
    livePreview.of(livePreviewGroup()),
    slotExtensions("outline"),
    slotExtensions("attach"),
    flashField,
    slotExtensions("completion"),
    theme,
    placeholder("Start writing…"),
    EditorView.contentAttributes.of({ "aria-label": "Note text" }),
    options.writable ? [] : EditorView.editorAttributes.of({ "data-readonly": "" }),
    search({ top: true }),
    keymap.of([...options.keys, indentWithTab, ...completionKeymap, ...historyKeymap, ...defaultKeymap]),
    options.onUpdate,
  ];
  if (!options.writable) extensions.push(EditorView.editable.of(false), readOnly);
  return { extensions, livePreview };
}

const readOnly = EditorState.readOnly.of(true);
