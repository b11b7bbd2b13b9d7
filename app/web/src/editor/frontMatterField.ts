// The front matter inside the editor: a field that keeps the parsed block, a block decoration
// that hides it (atomic, so the cursor never stops inside), and a guard that turns edits made
// in the text above the body into insertions at the body start. Panel edits, reloads, undo and
// redo pass unchanged.
import {
  EditorSelection,
  EditorState,
  StateField,
  Transaction,
  type ChangeSpec,
  type Text,
} from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";
import { bodyStart, readFrontMatter, READ_LIMIT, type FrontMatter, type TextChange } from "./frontMatter";

/** The user event of edits made from the properties panel. */
export const PROPERTIES_EVENT = "input.properties";
/** Inserting a template may add entries to the block. */
export const TEMPLATE_EVENT = "input.template";

function readDoc(doc: Text): FrontMatter | null {
  if (doc.sliceString(0, 3) !== "---") return null;
  // One character past the limit tells the reader that the text goes on.
  return readFrontMatter(doc.sliceString(0, READ_LIMIT + 1));
}

function bodyStartOf(doc: Text, fm: FrontMatter | null): number {
  return fm === null ? 0 : bodyStart(doc.sliceString(0, Math.min(doc.length, fm.end + 2)), fm);
}

interface FrontState {
  fm: FrontMatter | null;
  body: number;
}

export const frontMatterField = StateField.define<FrontState>({
  create(state) {
    const fm = readDoc(state.doc);
    return { fm, body: bodyStartOf(state.doc, fm) };
  },
  update(value, tr) {
    if (!tr.docChanged) return value;
    const old = value.fm;
    // Changes after the block leave it as it is; the body start may still move (a blank line
    // typed right after the block), so that is worked out again.
    const fm = old === null || tr.changes.touchesRange(0, old.end) ? readDoc(tr.newDoc) : old;
    return { fm, body: bodyStartOf(tr.newDoc, fm) };
  },
});

export function frontMatterOf(state: EditorState): FrontMatter | null {
  return state.field(frontMatterField, false)?.fm ?? null;
}

export function bodyStartIn(state: EditorState): number {
  return state.field(frontMatterField, false)?.body ?? 0;
}

/** The hidden range: from the start to the body start, without its final line break. */
function hiddenEnd(doc: Text, body: number): number {
  if (body === 0) return 0;
  if (doc.sliceString(body - 2, body) === "\r\n") return body - 2;
  if (doc.sliceString(body - 1, body) === "\n") return body - 1;
  return body;
}

const hiddenBlock = Decoration.replace({ block: true });

const hiding = StateField.define<DecorationSet>({
  create: (state) => build(state),
  update: (deco, tr) => (tr.docChanged ? build(tr.state) : deco),
  provide: (f) => [EditorView.decorations.from(f), EditorView.atomicRanges.of((view) => view.state.field(f))],
});

function build(state: EditorState): DecorationSet {
  const end = hiddenEnd(state.doc, bodyStartIn(state));
  return end > 0 ? Decoration.set([hiddenBlock.range(0, end)]) : Decoration.none;
}

function passes(tr: Transaction): boolean {
  const event = tr.annotation(Transaction.userEvent);
  return (
    event === undefined ||
    tr.isUserEvent(PROPERTIES_EVENT) ||
    tr.isUserEvent(TEMPLATE_EVENT) ||
    tr.isUserEvent("undo") ||
    tr.isUserEvent("redo")
  );
}

/** Edits from the text never change the block: they land at the body start instead. */
const guard = EditorState.transactionFilter.of((tr) => {
  const start = tr.startState;
  const body = bodyStartIn(start);
  if (body > 0 && tr.docChanged && !passes(tr)) {
    let touched = false;
    tr.changes.iterChanges((fromA) => {
      if (fromA < body) touched = true;
    });
    if (touched) {
      const changes: ChangeSpec[] = [];
      let cursor = body;
      const needsBreak =
        body === start.doc.length && !/\n$/.test(start.doc.sliceString(Math.max(0, body - 1), body));
      tr.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
        if (fromA >= body) {
          changes.push({ from: fromA, to: toA, insert: inserted });
          return;
        }
        const text = inserted.toString();
        const insert = needsBreak && text !== "" ? `\n${text}` : text;
        changes.push({ from: body, to: Math.max(toA, body), insert });
        cursor = body + insert.length;
      });
      const event = tr.annotation(Transaction.userEvent);
      return {
        changes,
        selection: EditorSelection.cursor(cursor),
        scrollIntoView: true,
        ...(event !== undefined ? { userEvent: event } : {}),
      };
    }
  }
  // An empty cursor above the body moves to the body start.
  if (tr.selection !== undefined) {
    // Edits below the block leave the body start where it was (mapped); others read it again.
    const newBody = !tr.docChanged
      ? body
      : tr.changes.touchesRange(0, body + 2)
        ? bodyStartOf(tr.newDoc, readDoc(tr.newDoc))
        : tr.changes.mapPos(body);
    const main = tr.newSelection.main;
    if (newBody > 0 && main.empty && main.head < newBody) {
      return [tr, { selection: EditorSelection.cursor(newBody), sequential: true }];
    }
  }
  return tr;
});

/** The field, the hiding and the guard, in that order. */
export function frontMatterExtension() {
  return [frontMatterField, hiding, guard];
}

/** Applies a writer's change as a panel edit, so autosave follows. */
export function applyPropertyChange(view: EditorView, change: TextChange | null): void {
  if (change === null) return;
  view.dispatch({ changes: change, userEvent: PROPERTIES_EVENT });
}
