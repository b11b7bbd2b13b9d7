// Settings › Notes: the cortex's note preferences (daily notes and templates), each field saved
// when it is committed. A refused or failed save shows at the top of the dialog and the field
// shows the kept value again.
import { useEffect, useState, useSyncExternalStore } from "react";
import { dailyPath } from "../notes";
import { cleanPref, loadNotePrefs, notePrefs, saveNotePrefs, subscribeNotePrefs, type NotePrefs } from "../notes";
import { findCommand, keyLabel, subscribeCommands } from "../ui/commandRegistry";
import { errorMessage } from "../ui/toasts";
import { CommitInput, Row, Section } from "../ui/fields";

const useDailyKey = () =>
  useSyncExternalStore(subscribeCommands, () => {
    const command = findCommand("daily.today");
    return command === undefined ? "" : keyLabel(command);
  });

export function NotesTab({ setError }: { setError: (error: string | null) => void }) {
  const prefs = useSyncExternalStore(subscribeNotePrefs, notePrefs);
  const [loaded, setLoaded] = useState(false);
  // A refused field is drawn afresh, so it shows the kept value again.
  const [refusals, setRefusals] = useState<Partial<Record<keyof NotePrefs, number>>>({});
  const dailyKey = useDailyKey();

  useEffect(() => {
    let live = true;
    void loadNotePrefs().then(() => live && setLoaded(true));
    return () => {
      live = false;
    };
  }, []);

  if (!loaded) return <p className="settings-hint">Loading…</p>;

  const commit = (key: keyof NotePrefs, value: string) => {
    if (value === notePrefs()[key]) return;
    saveNotePrefs({ [key]: value }).then(
      () => setError(null),
      (e: unknown) => {
        setError(errorMessage(e));
        setRefusals((r) => ({ ...r, [key]: (r[key] ?? 0) + 1 }));
      },
    );
  };

  const field = (key: keyof NotePrefs, label: string, placeholder: string) => (
    <CommitInput
      key={`${key}-${refusals[key] ?? 0}`}
      label={label}
      value={prefs[key]}
      placeholder={placeholder}
      clean={(v) => cleanPref(key, v)}
      onCommit={(v) => commit(key, v)}
    />
  );

  return (
    <>
      <Section title="Daily notes">
        <p className="settings-hint">
          One note a day, opened with the calendar button in the explorer or{" "}
          {dailyKey !== "" ? <kbd>{dailyKey}</kbd> : "the command palette"}. These settings are kept with
          the cortex, in <code>.quorvane/notes.json</code>.
        </p>
        <Row label="Folder">{field("dailyFolder", "Daily notes folder", "The cortex's top folder")}</Row>
        <Row
          label="Name"
          hint={
            <>
              A date format in Moment.js tokens (as in Obsidian). Today's note:{" "}
              <code data-testid="daily-preview">{dailyPath(new Date(), prefs)}</code>. A "/" in the name makes
              folders, as in <code>YYYY/MM/YYYY-MM-DD</code>.
            </>
          }
        >
          {field("dailyFormat", "Daily note name", "YYYY-MM-DD")}
        </Row>
        <Row label="Template" hint="A new daily note starts from this note when it exists.">
          {field("dailyTemplate", "Daily note template", "None")}
        </Row>
      </Section>
      <Section title="Templates">
        <Row label="Folder">{field("templatesFolder", "Templates folder", "Templates")}</Row>
        <p className="settings-hint">
          A template can hold <code>{"{{title}}"}</code>, <code>{"{{date}}"}</code> and{" "}
          <code>{"{{time}}"}</code>, filled in when it is used. A format of its own goes after a colon, as
          in <code>{"{{date:dddd, MMMM D}}"}</code>.
        </p>
        <Row label="{{date}} format">{field("dateFormat", "{{date}} format", "YYYY-MM-DD")}</Row>
        <Row label="{{time}} format">{field("timeFormat", "{{time}} format", "HH:mm")}</Row>
      </Section>
    </>
  );
}
