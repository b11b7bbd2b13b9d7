// Attaching files to a note: each file is stored as an attachment and a link to it, relative to
// the note's folder, is inserted at the cursor.
import type { EditorView } from "@codemirror/view";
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
