// Attaching files to a note: each file is stored as an attachment and a link to it, relative to
// the note's folder, is inserted at the cursor.
import type { Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { errorText } from "../client/errors";
import { importAsset, isImage } from "../client/assets";

const pad = (n: number) => String(n).padStart(2, "0");

/** The stored name: pasted images without a real name get a time-stamped one. */
export function attachmentName(name: string, type: string, now: Date = new Date()): string {
  if (name !== "" && !/^image\.[^.]+$/i.test(name)) return name;
  const stamp = `${now.getUTCFullYear()}${pad(now.getUTCMonth() + 1)}${pad(now.getUTCDate())}-${pad(now.getUTCHours())}${pad(now.getUTCMinutes())}${pad(now.getUTCSeconds())}`;
  const subtype = (type.split("/")[1] ?? "").split("+")[0] ?? "";
  const ext = subtype === "" ? "png" : subtype === "jpeg" ? "jpg" : subtype;
  return `pasted-${stamp}.${ext}`;
}

/** The Markdown link from a note to a stored attachment path. */
export function attachmentLink(notePath: string, stored: string): string {
  const noteParts = notePath.split("/").slice(0, -1);
  const parts = stored.split("/");
  let shared = 0;
  while (shared < noteParts.length && shared < parts.length - 1 && noteParts[shared] === parts[shared])
    shared += 1;
  const rel = [...noteParts.slice(shared).map(() => ".."), ...parts.slice(shared)].join("/");
  const link = /[\s()<>]/.test(rel) ? `<${rel}>` : rel;
  const file = parts[parts.length - 1] ?? stored;
  return isImage(stored) ? `![${file.replace(/\.[^.]*$/, "")}](${link})` : `[${file}](${link})`;
}

/** Stores the files one by one and inserts their links; throws the first failure's text. */
export async function attachFiles(
  view: EditorView,
  notePath: string,
  files: readonly File[],
  at?: number,
): Promise<void> {
  const links: string[] = [];
  for (const file of files) {
    const named = { name: attachmentName(file.name, file.type), arrayBuffer: () => file.arrayBuffer() };
    links.push(attachmentLink(notePath, await importAsset(named)));
  }
  if (links.length === 0) return;
  const pos = at ?? view.state.selection.main.head;
  const insert = links.join("\n");
  view.dispatch({
    changes: { from: pos, insert },
    selection: { anchor: pos + insert.length },
    scrollIntoView: true,
    userEvent: "input.paste",
  });
  view.focus();
}

/** Files pasted or dropped into the editor are attached; a drag with files shows the copy effect. */
export function attachHandlers(notePath: () => string, report: (text: string) => void): Extension {
  const hasFiles = (data: DataTransfer | null) => data !== null && [...data.types].includes("Files");
  const attach = (view: EditorView, files: File[], at?: number) => {
    attachFiles(view, notePath(), files, at).catch((error: unknown) =>
      report(`Couldn't add the file: ${errorText(error)}`),
    );
  };
  return EditorView.domEventHandlers({
    paste(event, view) {
      const files = [...(event.clipboardData?.files ?? [])];
      if (files.length === 0 || view.state.readOnly) return false;
      event.preventDefault();
      attach(view, files);
      return true;
    },
    dragover(event, view) {
      if (!hasFiles(event.dataTransfer) || view.state.readOnly) return false;
      event.preventDefault();
      if (event.dataTransfer !== null) event.dataTransfer.dropEffect = "copy";
      return true;
    },
    drop(event, view) {
      const files = [...(event.dataTransfer?.files ?? [])];
      if (files.length === 0 || view.state.readOnly) return false;
      event.preventDefault();
      const at = view.posAtCoords({ x: event.clientX, y: event.clientY });
      attach(view, files, at ?? undefined);
      return true;
    },
  });
}
