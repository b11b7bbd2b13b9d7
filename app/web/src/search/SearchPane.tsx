// The sidebar's Search view: the query field with its bookmark button, and the results of the
// query's words from the backend's search, filtered here by its filter terms.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { Bookmark, BookmarkCheck } from "lucide-react";
import { commands } from "../client/commands";
import { errorText } from "../client/errors";
import { graphAt, revisionStore } from "../client/revision";
import { postJump } from "../ui/editorRegistries";
import { bookmarkStore, sameBookmark, toggleBookmark } from "../bookmarks";
import { useShell } from "../ui/shellContext";
import { onSideFocus } from "../ui/sidebar";
import { registerSidebarPane, type SidebarPaneProps } from "../ui/sidebarPanes";
import { highlightParts, jumpOf, markdownText, runSearch, subHeading, RESULT_LIMIT, type ResultRow, type SearchOutcome } from "./run";
import { searchRequest } from "../ui/searchRequest";
import { useIndexing } from "../ui/indexing";
import "./search.css";
import { recordTiming } from "../ui/timings";

export const DEBOUNCE_MS = 150;
/** How long indexing must last before the pane says so: a save's own short catch-up stays quiet. */
export const INDEXING_NOTICE_MS = 400;

type State = { kind: "idle" } | SearchOutcome | { kind: "error"; message: string };

export function SearchPane({ visible }: SidebarPaneProps) {
  const { ops, revision } = useShell();
  const [text, setText] = useState("");
  const [state, setState] = useState<State>({ kind: "hint" });
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const request = useSyncExternalStore(searchRequest.subscribe, searchRequest.get);
  const bookmarks = useSyncExternalStore(bookmarkStore.subscribe, bookmarkStore.get);
  const indexing = useIndexing();
  const [indexingNotice, setIndexingNotice] = useState(false);
  // Counts the ends of indexing: each searches again, as the index has changed meanwhile.
  const [caughtUp, setCaughtUp] = useState(0);
  const sawIndexing = useRef(false);

  useEffect(
    () =>
      onSideFocus("search", () => {
        field.current?.focus();
        field.current?.select();
      }),
    [],
  );
  // Taken while rendering, so that the field already holds the requested text when it is shown,
  // focused and selected.
  const [seenRequest, setSeenRequest] = useState(request);
  if (request !== seenRequest) {
    setSeenRequest(request);
    if (request !== null) setText(request.text);
  }

  useEffect(() => {
    if (!indexing) {
      setIndexingNotice(false);
      if (sawIndexing.current) {
        sawIndexing.current = false;
        setCaughtUp((n) => n + 1);
      }
      return undefined;
    }
    sawIndexing.current = true;
    const timer = setTimeout(() => setIndexingNotice(true), INDEXING_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [indexing]);

  // One search per pause; a reply for a text no longer wanted is dropped.
  useEffect(() => {
    let wanted = true;
    if (text.trim() === "") {
      setState({ kind: "hint" });
      setBusy(false);
      return;
    }
    setBusy(true);
    const timer = setTimeout(() => {
      const at = revisionStore.get();
      const start = performance.now();
      runSearch(text, { search: (q, k) => commands.search(q, k), graph: () => graphAt(at) }).then(
        (outcome) => {
          if (outcome.kind === "rows") recordTiming("search", performance.now() - start, outcome.rows.length);
          if (!wanted) return;
          setState(outcome);
          setBusy(false);
        },
        (error: unknown) => {
          if (!wanted) return;
          setState({ kind: "error", message: errorText(error) });
          setBusy(false);
        },
      );
    }, DEBOUNCE_MS);
    return () => {
      wanted = false;
      clearTimeout(timer);
    };
  }, [text, revision, caughtUp]);

  const query = text.trim();
  const searchMark = { type: "search" as const, query };
  const marked = query !== "" && bookmarks.some((b) => sameBookmark(b, searchMark));
  const rows = state.kind === "rows" ? state.rows : [];
  // Rows of notes that share a title say which folder each is in.
  const sharedTitles = useMemo(() => {
    const seen = new Map<string, Set<string>>();
    for (const row of rows) {
      const key = row.title.toLowerCase();
      seen.set(key, (seen.get(key) ?? new Set()).add(row.path));
    }
    return new Set([...seen].filter(([, paths]) => paths.size > 1).map(([key]) => key));
  }, [rows]);
  const words = state.kind === "rows" ? state.words : [];

  const openRow = (row: ResultRow, beside: boolean) => {
    postJump(row.path, jumpOf(row, words));
    if (beside) ops.openBeside(row.path);
    else ops.open(row.path);
  };
  const resultAt = (i: number) => list.current?.querySelectorAll<HTMLElement>(".search-result")[i];

  const fieldKeys = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      const first = rows[0];
      if (first !== undefined) openRow(first, e.ctrlKey || e.metaKey);
    } else if (e.key === "ArrowDown") {
      resultAt(0)?.focus();
    } else if (e.key === "Escape" && text !== "") {
      // Clears the search, as the field's own Escape would; with nothing to clear the key goes on.
      setText("");
    } else return;
    e.preventDefault();
  };
  const rowKeys = (e: KeyboardEvent<HTMLElement>, i: number, row: ResultRow) => {
    if (e.key === "ArrowDown") resultAt(i + 1)?.focus();
    else if (e.key === "ArrowUp") (i === 0 ? field.current : resultAt(i - 1))?.focus();
    else if (e.key === "Enter") openRow(row, e.ctrlKey || e.metaKey);
    else return;
    e.preventDefault();
  };

  return (
    <div className="search-pane" data-testid="search-pane" hidden={!visible}>
      <div className="search-field">
        <input
          ref={field}
          type="search"
          placeholder="Search notes, #tags, path:…"
          aria-label="Search notes"
          value={text}
          onChange={(e) => setText(e.currentTarget.value)}
          onKeyDown={fieldKeys}
        />
        {query !== "" ? (
          <button
            type="button"
            className="icon-button"
            aria-label={marked ? "Remove this search from the bookmarks" : "Bookmark this search"}
            data-tip={marked ? "Remove this search from the bookmarks" : "Bookmark this search"}
            aria-pressed={marked}
            onClick={() => toggleBookmark(searchMark)}
          >
            {marked ? <BookmarkCheck size={15} /> : <Bookmark size={15} />}
          </button>
        ) : null}
      </div>
      <div ref={list} className="search-results" aria-busy={busy} data-testid="search-results">
        {indexingNotice && query !== "" ? (
          <p className="search-indexing" role="status">
            Still indexing your notes: results may be missing some, and update when it's done.
          </p>
        ) : null}
        {state.kind === "hint" ? (
          <p className="search-status">Find words across your notes. Filter with #tag, path:, type: and -.</p>
        ) : state.kind === "error" ? (
          <p className="search-status" role="alert">
            Couldn't search: {state.message}
          </p>
        ) : state.kind === "rows" && rows.length === 0 ? (
          <p className="search-status">Nothing matches “{query}”.</p>
        ) : state.kind === "rows" ? (
          <>
            <p className="search-count">
              {rows.length === RESULT_LIMIT ? `Top ${RESULT_LIMIT}` : rows.length} {rows.length === 1 ? "note" : "notes"}
            </p>
            {rows.map((row, i) => {
              const sub = subHeading(row);
              const folder = sharedTitles.has(row.title.toLowerCase()) ? folderOf(row.path) : null;
              return (
                <button
                  key={`${row.path}:${i}`}
                  type="button"
                  className="search-result"
                  data-folder={row.folder}
                  data-tip={row.path}
                  onClick={(e) => openRow(row, e.ctrlKey || e.metaKey)}
                  onKeyDown={(e) => rowKeys(e, i, row)}
                >
                  <span className="search-result-title">{row.title}</span>
                  {folder !== null ? <span className="search-result-folder">{folder}</span> : null}
                  {sub !== null ? <span className="search-result-heading">{markdownText(sub)}</span> : null}
                  {row.passage !== null && row.passage.snippet !== "" ? (
                    <span className="search-result-snippet">
                      {highlightParts(markdownText(row.passage.snippet)).map((p, k) => (p.mark ? <mark key={k}>{p.text}</mark> : <span key={k}>{p.text}</span>))}
                    </span>
                  ) : null}
                </button>
              );
            })}
          </>
        ) : null}
      </div>
    </div>
  );
}

/** A note's folder as a row shows it: the path before the file name, or the cortex itself. */
function folderOf(path: string): string {
  const at = path.lastIndexOf("/");
  return at < 0 ? "the cortex" : path.slice(0, at);
}

registerSidebarPane("search", SearchPane);
