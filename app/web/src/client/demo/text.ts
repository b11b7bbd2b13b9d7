// Reading notes the way the demo needs: front-matter lines, titles, tags, links and names.
import type { FolderClass, NoteSummary } from "../types";

const AGENT_ROOTS = new Set(["memory", "decisions", "facts"]);

export function lines(text: string): string[] {
  return text.split("\n").map((line) => (line.endsWith("\r") ? line.slice(0, -1) : line));
}

/** The lines between the first two lines that are exactly "---"; none without both. */
export function frontMatterLines(text: string): string[] {
  const all = lines(text);
  const open = all.indexOf("---");
  if (open < 0) return [];
  const close = all.indexOf("---", open + 1);
  if (close < 0) return [];
  return all.slice(open + 1, close);
}

function unquote(value: string): string {
  if (value.length >= 2 && (value[0] === '"' || value[0] === "'") && value.endsWith(value[0])) {
    return value.slice(1, -1);
  }
  return value;
}

/** The value of a top-level front-matter line `key: value`, or null. */
export function frontMatterValue(text: string, key: string): string | null {
  for (const line of frontMatterLines(text)) {
    if (line.startsWith(`${key}:`)) {
      const value = unquote(line.slice(key.length + 1).trim());
      return value === "" ? null : value;
    }
  }
  return null;
}

/** The text after a front matter that opens on the first line; the whole text otherwise. */
export function bodyOf(text: string): string {
  const match = /^---\r?\n[\s\S]*?\n---(?:\r?\n|$)/.exec(text);
  return match === null ? text : text.slice(match[0].length);
}

export function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export function parentOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

export function stripMd(name: string): string {
  return name.toLowerCase().endsWith(".md") ? name.slice(0, -3) : name;
}

/** The class of what lies at a path: an agent folder, the attachments, or the user's. */
export function folderOf(path: string): FolderClass {
  const first = path.split("/")[0] ?? "";
  if (AGENT_ROOTS.has(first)) return first;
  if (first === "assets") return "assets";
  return "user";
}

/** The title: the first line anywhere that starts with "# ", else the file name. */
export function titleOf(path: string, text: string): string {
  for (const line of lines(text)) {
    if (line.startsWith("# ")) return line.slice(2).trim();
  }
  return stripMd(fileName(path));
}

export function summaryOf(path: string, text: string): NoteSummary {
  const folder = folderOf(path);
  return {
    id: frontMatterValue(text, "id") ?? path,
    path,
    title: titleOf(path, text),
    folder: folder === "assets" ? "user" : folder,
    kind: frontMatterValue(text, "kind"),
    status: frontMatterValue(text, "status"),
    source: frontMatterValue(text, "source"),
    created: frontMatterValue(text, "created"),
    updated: frontMatterValue(text, "updated"),
    review_due: path.startsWith("facts/") ? "2026-08-29" : null,
  };
}

const INLINE_TAG = /(?<=^|\s)#(\p{L}[\p{L}\p{N}_/-]*)/gu;

/** Front-matter tags (flow and block form) and inline tags outside code spans, each once. */
export function tagsOf(text: string): string[] {
  const found: string[] = [];
  const fm = frontMatterLines(text);
  for (let i = 0; i < fm.length; i += 1) {
    const line = fm[i] ?? "";
    if (!line.startsWith("tags:")) continue;
    const rest = line.slice(5).trim();
    if (rest.startsWith("[") && rest.endsWith("]")) {
      found.push(
        ...rest
          .slice(1, -1)
          .split(",")
          .map((tag) => unquote(tag.trim())),
      );
    } else if (rest === "") {
      for (let j = i + 1; j < fm.length; j += 1) {
        const item = fm[j] ?? "";
        const trimmed = item.trimStart();
        if (item === trimmed || !trimmed.startsWith("-")) break;
        found.push(unquote(trimmed.slice(1).trim()));
      }
    }
  }
  const withoutCode = text.replace(/`[^`\n]*`/g, " ");
  for (const match of withoutCode.matchAll(INLINE_TAG)) found.push(match[1] ?? "");
  const unique: string[] = [];
  for (const tag of found.map((t) => t.trim())) {
    if (tag !== "" && !unique.includes(tag)) unique.push(tag);
  }
  return unique;
}

/** Targets of the wiki links and embeds of a text, up to "|", "#" or "]". */
export function wikiTargets(text: string): string[] {
  return [...text.matchAll(/\[\[((?:[^\]|#\n\\]|\\(?!\|))*)/g)].map((m) => (m[1] ?? "").trim());
}

/** A title made safe as a file name (without the extension). */
export function safeName(title: string): string {
  let name = title.replace(/[/\\:*?"<>|\u0000-\u001f\u007f]/g, " ");
  name = name.replace(/\s+/g, " ");
  name = name.replace(/^\.+/, "");
  name = Array.from(name).slice(0, 100).join("");
  return name.replace(/[. ]+$/, "");
}

/** The text with its first "# " line set to a heading of the title, or such a heading put first. */
export function withHeading(text: string, title: string): string {
  const all = text.split("\n");
  const at = all.findIndex((line) => line.startsWith("# "));
  if (at < 0) return `# ${title}\n\n${text}`;
  const ending = (all[at] ?? "").endsWith("\r") ? "\r" : "";
  all[at] = `# ${title}${ending}`;
  return all.join("\n");
}
