// Find and replace above the note's text. Every edit of a field or toggle becomes the editor's
// search query at once; the count follows the text and the selection.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { ChevronDown, ChevronRight, ChevronUp, X } from "lucide-react";
import type { EditorView } from "@codemirror/view";
import {
  findNext,
  findPrevious,
  replaceAll,
  replaceNext,
  SearchQuery,
  setSearchQuery,
} from "@codemirror/search";
import { isMac } from "../ui/commandRegistry";
import { findCount } from "./findCount";
import { bodyStartIn } from "./frontMatterField";

interface FindProps {
  view: EditorView;
  writable: boolean;
  /** Whether the replace row was asked for; a new nonce re-focuses the find field. */
  request: { replace: boolean; nonce: number };
  onClose: () => void;
  /** Changes with every editor update, so the count follows. */
  version: number;
}

const mod = (e: React.KeyboardEvent) => (isMac ? e.metaKey : e.ctrlKey);

/** A query that never matches inside the hidden front matter, so replacing can't reach it. */
function bodyQuery(options: {
  search: string;
  replace: string;
  caseSensitive: boolean;
  wholeWord: boolean;
  regexp: boolean;
}) {
  return new SearchQuery({ ...options, test: (_match, state, from) => from >= bodyStartIn(state) });
}

export function FindPanel({ view, writable, request, onClose, version }: FindProps) {
  const [search, setSearch] = useState(() => {
    const { from, to } = view.state.selection.main;
    const selected = view.state.sliceDoc(from, to);
    return from !== to && !selected.includes("\n") ? selected : "";
  });
  const [replace, setReplace] = useState("");
  const [caseSensitive, setCase] = useState(false);
  const [wholeWord, setWord] = useState(false);
  const [regexp, setRegexp] = useState(false);
  const [showReplace, setShowReplace] = useState(request.replace && writable);
  const findRef = useRef<HTMLInputElement>(null);
  const replaceRef = useRef<HTMLInputElement>(null);

  const query = bodyQuery({ search, replace, caseSensitive, wholeWord, regexp });
  useEffect(() => {
    view.dispatch({
      effects: setSearchQuery.of(bodyQuery({ search, replace, caseSensitive, wholeWord, regexp })),
    });
  }, [view, search, replace, caseSensitive, wholeWord, regexp]);
  useEffect(
    () => () => {
      // Closing clears the highlighted matches.
      view.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: "" })) });
    },
    [view],
  );

  useLayoutEffect(() => {
    if (request.replace && writable) setShowReplace(true);
    findRef.current?.focus();
    findRef.current?.select();
  }, [request.nonce, request.replace, writable]);

  // The count reads the live editor state; `version` re-renders it after each update.
  void version;
  const count = findCount(view.state, query);
  const run = (command: (v: EditorView) => boolean) => {
    if (query.valid) command(view);
  };

  const common = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      onClose();
    } else if (mod(e) && e.key.toLowerCase() === "f") {
      e.preventDefault();
      setShowReplace(false);
      findRef.current?.focus();
      findRef.current?.select();
    } else if (mod(e) && e.key.toLowerCase() === "h") {
      e.preventDefault();
      if (writable) setShowReplace(true);
    } else if (e.altKey && !e.ctrlKey && !e.metaKey) {
      const key =
        e.code === "KeyC" ? "c" : e.code === "KeyW" ? "w" : e.code === "KeyR" ? "r" : e.key.toLowerCase();
      if (key === "c") setCase((v) => !v);
      else if (key === "w") setWord((v) => !v);
      else if (key === "r") setRegexp((v) => !v);
      else return;
      e.preventDefault();
    } else {
      return;
    }
    e.stopPropagation();
  };

  return (
    <div
      className="find-panel"
      role="search"
      data-failing={count.failing ? "" : undefined}
      onKeyDown={(e) => {
        // From a button or toggle of the panel too, Escape closes the panel and nothing else.
        if (e.key !== "Escape" || e.defaultPrevented) return;
        e.preventDefault();
        onClose();
      }}
    >
      <div className="find-row">
        {writable ? (
          <button
            type="button"
            className="icon-button find-toggle-replace"
            aria-label="Toggle replace"
            aria-expanded={showReplace}
            data-tip="Toggle replace"
            onClick={() => setShowReplace((v) => !v)}
          >
            {showReplace ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
          </button>
        ) : (
          <span className="find-toggle-space" />
        )}
        <div className="find-field">
          <input
            ref={findRef}
            aria-label="Find"
            placeholder="Find"
            value={search}
            onChange={(e) => setSearch(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                run(e.shiftKey ? findPrevious : findNext);
                return;
              }
              common(e);
            }}
          />
          <Toggle
            label="Aa"
            title="Match case"
            keys={isMac ? "⌥C" : "Alt+C"}
            on={caseSensitive}
            flip={() => setCase((v) => !v)}
          />
          <Toggle
            label="W"
            title="Whole word"
            keys={isMac ? "⌥W" : "Alt+W"}
            on={wholeWord}
            flip={() => setWord((v) => !v)}
          />
          <Toggle
            label=".*"
            title="Regular expression"
            keys={isMac ? "⌥R" : "Alt+R"}
            on={regexp}
            flip={() => setRegexp((v) => !v)}
          />
        </div>
        <span className="find-count" data-testid="find-count">
          {count.text}
        </span>
        <button
          type="button"
          className="icon-button"
          aria-label="Previous match"
          data-tip="Previous match"
          data-tip-keys="Shift+Enter"
          onClick={() => run(findPrevious)}
        >
          <ChevronUp size={14} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Next match"
          data-tip="Next match"
          data-tip-keys="Enter"
          onClick={() => run(findNext)}
        >
          <ChevronDown size={14} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Close"
          data-tip="Close"
          data-tip-keys="Esc"
          onClick={onClose}
        >
          <X size={14} />
        </button>
      </div>
      {showReplace && writable ? (
        <div className="find-row">
          <span className="find-toggle-space" />
          <div className="find-field">
            <input
              ref={replaceRef}
              aria-label="Replace"
              placeholder="Replace"
              value={replace}
              onChange={(e) => setReplace(e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  run(mod(e) ? replaceAll : replaceNext);
                  return;
                }
                common(e);
              }}
            />
          </div>
          <button
            type="button"
            className="button find-button"
            data-tip="Replace"
            data-tip-keys="Enter"
            onClick={() => run(replaceNext)}
          >
            Replace
          </button>
          <button
            type="button"
            className="button find-button"
            data-tip="Replace all"
            data-tip-keys={isMac ? "⌘↩" : "Ctrl+Enter"}
            onClick={() => run(replaceAll)}
          >
            All
          </button>
        </div>
      ) : null}
    </div>
  );
}

function Toggle({
  label,
  title,
  keys,
  on,
  flip,
}: {
  label: string;
  title: string;
  keys: string;
  on: boolean;
  flip: () => void;
}) {
  return (
    <button
      type="button"
      className="find-option"
      aria-label={title}
      aria-pressed={on}
      data-tip={title}
      data-tip-keys={keys}
      onClick={flip}
    >
      {label}
    </button>
  );
}
