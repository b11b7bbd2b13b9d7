// The find panel's match count, worked out from the editor's current search query.
import type { EditorState } from "@codemirror/state";
import type { SearchQuery } from "@codemirror/search";

export const COUNT_LIMIT = 1000;

export interface FindCount {
  text: string;
  /** "Invalid" and "No results" mark the panel as failing. */
  failing: boolean;
}

export function findCount(state: EditorState, query: SearchQuery): FindCount {
  if (query.search === "") return { text: "", failing: false };
  if (!query.valid) return { text: "Invalid", failing: true };
  const { from, to } = state.selection.main;
  const cursor = query.getCursor(state);
  let n = 0;
  let selected = 0;
  let more = false;
  for (let next = cursor.next(); !next.done; next = cursor.next()) {
    const match = next.value;
    // The cursor leaves the query's own filter to its caller.
    if (
      query.test !== undefined &&
      !query.test(state.sliceDoc(match.from, match.to), state, match.from, match.to)
    )
      continue;
    if (n === COUNT_LIMIT) {
      more = true;
      break;
    }
    n += 1;
    if (match.from === from && match.to === to && from !== to) selected = n;
  }
  if (n === 0) return { text: "No results", failing: true };
  const total = more ? `${n}+` : String(n);
  return { text: selected > 0 ? `${selected} of ${total}` : `${total} found`, failing: false };
}
