// The daily navigation of a daily note's editor header: "‹", the weekday, "›".
import { useEffect } from "react";
import { formatDate } from "./dateFormat";
import { dailyDate } from "./daily";
import { stepFromCurrent } from "./actions";
import { loadNotePrefs } from "./prefs";
import { useNotePrefs } from "./NotesHost";
import "./notes.css";

export function DailyNav({ path }: { path: string }) {
  const prefs = useNotePrefs();
  useEffect(() => {
    void loadNotePrefs();
  }, []);
  const date = dailyDate(path, prefs);
  if (date === null) return null;
  return (
    <div className="daily-nav" role="group" aria-label="Daily notes">
      <button type="button" className="daily-step" aria-label="Previous daily note" data-tip="Previous daily note" onClick={() => stepFromCurrent(-1, path)}>
        ‹
      </button>
      <span className="daily-day" data-tip={formatDate(date, "dddd, MMMM D, YYYY")}>
        {formatDate(date, "ddd")}
      </span>
      <button type="button" className="daily-step" aria-label="Next daily note" data-tip="Next daily note" onClick={() => stepFromCurrent(1, path)}>
        ›
      </button>
    </div>
  );
}
