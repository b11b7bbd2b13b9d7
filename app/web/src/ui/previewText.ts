// The text pipeline of the note hover preview: front matter removed, only the given heading's
// section kept, embeds removed, task boxes as ☐ and ☑, wiki links as their label and callout
// headers as a bold title.

const HEADING = /^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$/;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;

function normaliseHeading(text: string): string {
  return text.trim().replace(/\s+/g, " ").toLowerCase();
}

export function stripFrontMatter(text: string): string {
  if (!/^---\r?\n/.test(text)) return text;
  const lines = text.split("\n");
  for (let i = 1; i < lines.length; i += 1) {
    const line = (lines[i] as string).replace(/\r$/, "");
    if (line === "---" || line === "...") return lines.slice(i + 1).join("\n");
  }
  return text;
}

/**
 * From the heading to the next heading of the same or a higher level, headings inside fences
 * ignored (a fence closes only at a run of its own character at least as long); null if absent.
 */
export function headingSection(body: string, heading: string): string | null {
  const wanted = normaliseHeading(heading);
  const lines = body.split("\n");
  let fence: string | null = null;
  let start = -1;
  let level = 0;
  for (let i = 0; i < lines.length; i += 1) {
    const line = (lines[i] as string).replace(/\r$/, "");
    const f = FENCE.exec(line);
    if (f !== null) {
      const mark = f[1] as string;
      if (fence === null) fence = mark;
      else if (mark[0] === fence[0] && mark.length >= fence.length) fence = null;
      continue;
    }
    if (fence !== null) continue;
    const h = HEADING.exec(line);
    if (h === null) continue;
    const hashes = (h[1] as string).length;
    if (start < 0) {
      if (normaliseHeading(h[2] ?? "") === wanted) {
        start = i;
        level = hashes;
      }
    } else if (hashes <= level) {
      return lines.slice(start, i).join("\n");
    }
  }
  return start < 0 ? null : lines.slice(start).join("\n");
}

/** The heading's section, or the whole body when there is no heading or it is absent. */
export function sectionOf(body: string, heading: string | null): string {
  if (heading === null || heading.trim() === "") return body;
  return headingSection(body, heading) ?? body;
}

function calloutTitle(type: string, title: string): string {
  const t = title.trim();
  if (t !== "") return t;
  return type.charAt(0).toUpperCase() + type.slice(1).toLowerCase();
}

export function previewText(text: string, heading: string | null): string {
  const section = sectionOf(stripFrontMatter(text), heading);
  return section
    .split("\n")
    .map((line) => {
      let out = line.replace(/!\[\[[^\]]*\]\]/g, "").replace(/!\[[^\]]*\]\([^)]*\)/g, "");
      const callout = /^(\s*>\s*)\[!([\w-]+)\][+-]?\s*(.*)$/.exec(out);
      if (callout !== null) out = `${callout[1] ?? ""}**${calloutTitle(callout[2] ?? "", callout[3] ?? "")}**`;
      out = out.replace(/^(\s*(?:[-*+]|\d+[.)])\s+)\[ \]/, "$1☐").replace(/^(\s*(?:[-*+]|\d+[.)])\s+)\[[xX]\]/, "$1☑");
      out = out.replace(/\[\[((?:[^\]|#\\]|\\(?!\|))*)(?:#((?:[^\]|\\]|\\(?!\|))*))?(?:\\?\|([^\]]*))?\]\]/g, (_m, target: string, head: string | undefined, label: string | undefined) => {
        if (label !== undefined && label !== "") return label;
        return head !== undefined && head !== "" ? `${target} › ${head}` : target;
      });
      return out;
    })
    .join("\n")
    .trim();
}
