// The note-name rule of the core, for checking names the page makes itself: a note created
// with a title is stored under this name, so a name it changes lands at another path.

const FORBIDDEN = /[\\/:*?"<>|\u0000-\u001f\u007f-\u009f]/gu;

/** The file name the core makes from a title (without ".md"); may be empty. */
export function fileName(title: string): string {
  const spaced = title.replace(FORBIDDEN, " ");
  const joined = spaced
    .split(/\s+/u)
    .filter((p) => p !== "")
    .join(" ");
  const kept = [...joined.replace(/^\.+/, "")].slice(0, 100).join("");
  return kept.replace(/[. ]+$/, "");
}
