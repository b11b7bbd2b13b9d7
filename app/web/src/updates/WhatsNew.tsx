import { useEffect, useSyncExternalStore } from "react";
import { X } from "lucide-react";
import { CHANGELOG_URL, type NoteEntry } from "./releaseNotes";
import { codeSpans, entryText, noteDate } from "./text";
import { closeWhatsNew, whatsNewStore } from "./whatsNew";
import "./updates.css";

function Entry({ entry }: { entry: NoteEntry }) {
  return (
    <li>
      {entry.scope !== null ? <span className="whats-new-scope">{entry.scope}</span> : null}
      {codeSpans(entryText(entry.text)).map((p, i) =>
        p.code ? <code key={i}>{p.text}</code> : <span key={i}>{p.text}</span>,
      )}
    </li>
  );
}

const SECTIONS = [
  ["features", "Features"],
  ["fixes", "Fixes"],
  ["perf", "Performance"],
] as const;

/** The What's new dialog; closing it records the current version as seen. */
export function WhatsNewDialog() {
  const shown = useSyncExternalStore(whatsNewStore.subscribe, whatsNewStore.get);
  useEffect(() => {
    if (shown === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      void closeWhatsNew();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [shown]);
  if (shown === null) return null;
  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && void closeWhatsNew()}
    >
      <div className="dialog whats-new" role="dialog" aria-modal="true" aria-label="What's new">
        <header className="dialog-header">
          <h2>What's new</h2>
          <button
            type="button"
            className="icon-button"
            aria-label="Close"
            data-tip="Close"
            data-tip-keys="Esc"
            onClick={() => void closeWhatsNew()}
          >
            <X size={16} />
          </button>
        </header>
        <div className="dialog-scroll">
          {shown.notes.length === 0 ? (
            <p className="dialog-hint">No notes for Quorvane {shown.version}.</p>
          ) : null}
          {shown.notes.map((note) => (
            <section key={note.version} className="whats-new-version">
              <h3>
                Quorvane {note.version} <span className="whats-new-date">{noteDate(note.date)}</span>
              </h3>
              {SECTIONS.map(([key, label]) =>
                note[key].length === 0 ? null : (
                  <div key={key} className="whats-new-section">
                    <h4>{label}</h4>
                    <ul>
                      {note[key].map((entry, i) => (
                        <Entry key={i} entry={entry} />
                      ))}
                    </ul>
                  </div>
                ),
              )}
            </section>
          ))}
        </div>
        <footer className="dialog-footer">
          <a href={CHANGELOG_URL} target="_blank" rel="noreferrer">
            Full changelog
          </a>
          <button type="button" className="button button-primary" onClick={() => void closeWhatsNew()}>
            Got it
          </button>
        </footer>
      </div>
    </div>
  );
}
