// A read-only view of a note tab: its text as plain paragraphs. The note editor replaces it.
import { useEffect, useState } from "react";
import { commands } from "../client/commands";
import type { TabViewProps } from "../workspace/tabViews";
import type { Tab } from "../workspace/layout";
import { paragraphs, previewText } from "./previewText";
import { useShell } from "./shellContext";
import { errorMessage } from "./toasts";

export function NoteReader({ tab }: TabViewProps<Extract<Tab, { kind: "note" }>>) {
  const { revision } = useShell();
  const [text, setText] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    commands.readNote(tab.path).then(
      (note) => {
        if (!live) return;
        setText(previewText(note.content, null));
        setFailure(null);
      },
      (error: unknown) => live && setFailure(errorMessage(error)),
    );
    return () => {
      live = false;
    };
  }, [tab.path, revision]);
  return (
    <article className="note-reader">
      {failure !== null ? <p className="note-reader-status">Couldn't read the note: {failure}</p> : null}
      {text === null && failure === null ? <p className="note-reader-status">Loading…</p> : null}
      {text !== null
        ? paragraphs(text).map((p, i) => {
            const heading = /^(#{1,6})\s+(.*)$/.exec(p.split("\n")[0] ?? "");
            if (heading !== null && !p.includes("\n")) {
              return (
                <p key={i} className="note-reader-heading" data-level={heading[1]?.length}>
                  {heading[2]}
                </p>
              );
            }
            return <p key={i}>{p}</p>;
          })
        : null}
    </article>
  );
}
