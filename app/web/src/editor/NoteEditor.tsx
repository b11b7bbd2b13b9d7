// The note editor of a note tab: header bar, error line, banner, properties panel, find panel,
// the text, and the links footer. The session holds the logic; this renders it.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { Mic, Paperclip, Trash2 } from "lucide-react";
import type { Moved, NoteSummary } from "../client/types";
import { CONTENT_CLASSES } from "../styles/classes";
import { attachFiles } from "./attach";
import { AttachmentStrip } from "./preview/strip";
import { FindPanel } from "./FindPanel";
import type { LinkNote } from "./links";
import { PropertiesPanel } from "./PropertiesPanel";
import { activeEditor, editorHeaderParts } from "../ui/editorRegistries";
import { NoteSession, type SaveState } from "./session";
import { errorText } from "../client/errors";

export interface NoteEditorProps {
  path: string;
  /** Changes whenever the watcher reports this note's path; 0 otherwise. */
  externalChange: number;
  /** The active view of the most recent pane. */
  current: boolean;
  openNote(path: string): void;
  openAttachment(path: string): void;
  renamed(oldPath: string, reply: Moved): void;
  deleted(): void;
  allNotes(): readonly LinkNote[];
}

const SAVE_TEXTS: Record<SaveState, string> = {
  saved: "Saved",
  saving: "Saving…",
  dirty: "Edited",
  error: "Not saved",
};
const BANNER =
  "Managed by your agents. To change this note, ask an agent to update, supersede or revalidate it.";

export function NoteEditor(props: NoteEditorProps) {
  const callbacks = useRef(props);
  callbacks.current = props;
  const session = useMemo(
    () =>
      new NoteSession(props.path, {
        openNote: (path) => callbacks.current.openNote(path),
        openAttachment: (path) => callbacks.current.openAttachment(path),
        renamed: (old, reply) => callbacks.current.renamed(old, reply),
        deleted: () => callbacks.current.deleted(),
        allNotes: () => callbacks.current.allNotes(),
      }),
    // One session for the tab's life; later paths arrive as outside changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  const snap = useSyncExternalStore(session.subscribe, session.get);
  const host = useRef<HTMLDivElement>(null);
  const [version, setVersion] = useState(0);

  useEffect(() => {
    const parent = host.current;
    if (parent !== null) void session.load(parent);
    const off = session.subscribe(() => setVersion((v) => v + 1));
    return () => {
      off();
      void session.close();
    };
  }, [session]);

  // The path of the tab or the watcher's report changed: read the note again.
  const seen = useRef({ path: props.path, change: props.externalChange });
  useEffect(() => {
    const before = seen.current;
    seen.current = { path: props.path, change: props.externalChange };
    if (before.path === props.path && before.change === props.externalChange) return;
    if (props.path !== session.path || props.externalChange !== 0) void session.external(props.path);
  }, [props.path, props.externalChange, session]);

  useEffect(() => {
    if (session.view === null) return;
    if (props.current) activeEditor.set(session.handle);
    else activeEditor.release(session.handle);
  }, [props.current, session, snap.note]);

  const note = snap.note;
  const writable = note?.writable === true;
  const view = session.view;

  return (
    <div className="note-editor" data-path={snap.path}>
      <Header session={session} writable={writable} loaded={note !== null} />
      <div className="note-scroll">
        {snap.errorLine !== null ? (
          <button type="button" className="note-error" role="alert" onClick={session.clearError}>
            {snap.errorLine}
          </button>
        ) : null}
        {note !== null && !writable ? (
          <p className="note-banner">
            <span aria-hidden="true">◆</span> {BANNER}
          </p>
        ) : null}
        {note !== null && view !== null ? (
          <PropertiesPanel view={view} note={note} fm={snap.frontMatter} allTags={snap.allTags} />
        ) : null}
        {snap.findOpen !== null && view !== null ? (
          <FindPanel
            view={view}
            writable={writable}
            request={snap.findOpen}
            onClose={() => session.closeFind()}
            version={version}
          />
        ) : null}
        {note !== null ? (
          <AttachmentStrip view={view} path={snap.path} version={snap.docVersion} open={props.openAttachment} />
        ) : null}
        <div className="note-text" ref={host} />
        {note !== null && (note.outgoing.length > 0 || note.backlinks.length > 0) ? (
          <footer className="note-links">
            <LinkList label="Links to" notes={note.outgoing} open={props.openNote} />
            <LinkList label="Linked from" notes={note.backlinks} open={props.openNote} />
          </footer>
        ) : null}
      </div>
    </div>
  );
}

function Header({ session, writable, loaded }: { session: NoteSession; writable: boolean; loaded: boolean }) {
  const snap = useSyncExternalStore(session.subscribe, session.get);
  const parts = snap.path.replace(/\.md$/i, "").split("/");
  const folder = snap.note?.summary.folder ?? "user";
  const fileInput = useRef<HTMLInputElement>(null);
  const state = !loaded ? null : writable ? snap.saveState : "readonly";
  useEffect(() => {
    session.attachOpener = () => fileInput.current?.click();
    return () => {
      session.attachOpener = null;
    };
  }, [session]);
  return (
    <header className="note-header">
      <nav className="note-crumbs" data-tip={snap.path} aria-label="Path">
        {parts.map((part, i) => (
          <span
            key={i}
            className="note-crumb"
            data-last={i === parts.length - 1 ? "" : undefined}
            data-folder={i === 0 && parts.length > 1 && folder !== "user" ? folder : undefined}
          >
            {part}
          </span>
        ))}
      </nav>
      {loaded ? editorHeaderParts().map((Part, n) => <Part key={n} path={snap.path} />) : null}
      <div className="note-actions">
        {loaded && writable ? (
          <>
            <button
              type="button"
              className="note-action"
              data-tip="Add a file to this note, or paste or drop it in"
              onClick={() => fileInput.current?.click()}
            >
              <Paperclip size={13} strokeWidth={1.7} />
              Attach
            </button>
            <input
              ref={fileInput}
              type="file"
              multiple
              hidden
              onChange={(e) => {
                const files = [...(e.currentTarget.files ?? [])];
                e.currentTarget.value = "";
                const view = session.view;
                if (view !== null && files.length > 0) {
                  attachFiles(view, session.path, files).catch((error: unknown) =>
                    session.showError(`Couldn't add the file: ${errorText(error)}`),
                  );
                }
              }}
            />
            <DeleteButton onDelete={() => void session.remove()} />
          </>
        ) : null}
        {snap.dictating ? (
          <button
            type="button"
            className="note-action note-listening"
            data-tip="Stop dictating (Esc)"
            onClick={() => session.stopDictating()}
          >
            <Mic size={13} strokeWidth={1.7} />
            Listening…
          </button>
        ) : null}
        {loaded ? (
          <button
            type="button"
            className="note-action"
            aria-pressed={snap.sourceMode}
            data-tip={snap.sourceMode ? "Back to live preview" : "Show the Markdown as written"}
            onClick={() => session.toggleSourceMode()}
          >
            {snap.sourceMode ? "Source" : "Preview"}
          </button>
        ) : null}
        {state !== null ? (
          <span className={CONTENT_CLASSES.saveState} data-state={state} data-testid="save-state">
            {state === "readonly" ? "Read-only" : SAVE_TEXTS[state]}
          </span>
        ) : null}
      </div>
    </header>
  );
}

/** "Delete" arms on the first click and deletes on the second; it disarms after 3 s or on leave. */
function DeleteButton({ onDelete }: { onDelete: () => void }) {
  const [armed, setArmed] = useState(false);
  useEffect(() => {
    if (!armed) return;
    const timer = setTimeout(() => setArmed(false), 3000);
    return () => clearTimeout(timer);
  }, [armed]);
  return (
    <button
      type="button"
      className="note-action"
      data-armed={armed ? "" : undefined}
      data-tip={armed ? "Click again to delete" : "Delete this note (moves it to the cortex's .trash folder)"}
      onPointerLeave={() => setArmed(false)}
      onClick={() => {
        if (armed) {
          setArmed(false);
          onDelete();
        } else {
          setArmed(true);
        }
      }}
    >
      <Trash2 size={13} strokeWidth={1.7} />
      {armed ? "Delete?" : "Delete"}
    </button>
  );
}

function LinkList({
  label,
  notes,
  open,
}: {
  label: string;
  notes: readonly NoteSummary[];
  open: (path: string) => void;
}) {
  if (notes.length === 0) return null;
  return (
    <div className="note-link-list">
      <h3>{label}</h3>
      <div className="note-link-buttons">
        {notes.map((n) => (
          <button
            key={n.path}
            type="button"
            className="note-link"
            data-folder={n.folder}
            data-preview-path={n.path}
            onClick={() => open(n.path)}
          >
            {n.title}
          </button>
        ))}
      </div>
    </div>
  );
}
