// Hashtags in the note text, coloured by the tag colour rule, in live preview and source mode
// alike: "#" at a line start or after white space or "(", then a letter, then letters, digits,
// "_", "/" or "-". Code, URLs, HTML and comments are left alone.
import { syntaxTree } from "@codemirror/language";
import type { EditorState, Range } from "@codemirror/state";
import {
  Decoration,
  ViewPlugin,
  type DecorationSet,
  type EditorView,
  type ViewUpdate,
} from "@codemirror/view";
import { CONTENT_CLASSES } from "../../styles/classes";
import { tagColour } from "../../styles/tagColor";
import { bodyStartIn } from "../frontMatterField";

const HASHTAG = /(^|[\s(])#(\p{L}[\p{L}\p{N}_/-]*)/gu;
const SKIP = new Set([
  "InlineCode",
  "FencedCode",
  "CodeBlock",
  "URL",
  "Autolink",
  "HTMLTag",
  "HTMLBlock",
  "Comment",
  "CommentBlock",
]);

/** The hashtags of a line: offsets of the "#" and the tag's end. */
export function hashtagsIn(line: string): Array<{ from: number; to: number; tag: string }> {
  return [...line.matchAll(HASHTAG)].map((m) => {
    const from = m.index + (m[1] ?? "").length;
    return { from, to: from + 1 + (m[2] ?? "").length, tag: m[2] ?? "" };
  });
}

function skipped(state: EditorState, pos: number): boolean {
  for (
    let node = syntaxTree(state).resolveInner(pos, 1) as { name: string; parent: unknown } | null;
    node !== null;
    node = node.parent as typeof node
  ) {
    if (SKIP.has(node.name)) return true;
  }
  return false;
}

function build(view: EditorView): DecorationSet {
  const { state } = view;
  const body = bodyStartIn(state);
  const decos: Range<Decoration>[] = [];
  for (const { from, to } of view.visibleRanges) {
    for (let pos = Math.max(from, body); pos <= to;) {
      const line = state.doc.lineAt(pos);
      pos = line.to + 1;
      if (!line.text.includes("#")) continue;
      for (const tag of hashtagsIn(line.text)) {
        if (skipped(state, line.from + tag.from)) continue;
        decos.push(
          Decoration.mark({
            class: CONTENT_CLASSES.hashtag,
            attributes: { style: `color: ${tagColour(tag.tag)}` },
          }).range(line.from + tag.from, line.from + tag.to),
        );
      }
    }
  }
  return Decoration.set(decos, true);
}

export const hashtags = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = build(view);
    }
    update(update: ViewUpdate) {
      if (
        update.docChanged ||
        update.viewportChanged ||
        syntaxTree(update.state) !== syntaxTree(update.startState)
      )
        this.decorations = build(update.view);
    }
  },
  { decorations: (p) => p.decorations },
);
