// Embedded notes: "![[Note]]", "![[Note#Heading]]" or "![[#Heading]]" draws that note (or its
// section) below the line, rendered as answer text. Embeds inside an embedded note are inlined
// as quotes up to three levels deep, then left as plain links. A drawn embed follows the watcher:
// when any note it shows changes on disk, it is drawn again.
import { renderAnswer } from "../../answer";
import { onCortexChanged } from "../../client/events";
import { errorText } from "../../client/errors";
import { CONTENT_CLASSES as C } from "../../styles/classes";
import { headingSection, stripFrontMatter } from "../../ui/previewText";
import type { LinkHooks } from "../../ui/editorRegistries";

/** What an embed needs of the page: finding, reading and opening notes. */
export type EmbedHooks = NonNullable<LinkHooks["embeds"]>;

export const MAX_EMBED_DEPTH = 3;

const EMBED = /!\[\[((?:[^[\]|#\n\\]|\\(?!\|))*)(?:#((?:[^[\]|\n\\]|\\(?!\|))*))?(?:\\?\|[^[\]\n]*)?\]\]/g;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;

/** Whether a link target names an attachment rather than a note: an extension other than md. */
export function attachmentLike(target: string): boolean {
  const last = target.slice(target.lastIndexOf("/") + 1);
  const dot = last.lastIndexOf(".");
  return dot > 0 && dot < last.length - 1 && last.slice(dot + 1).toLowerCase() !== "md";
}

/** The note embeds of a line, in order: target and heading (null without "#"). */
export function embedsIn(line: string): Array<{ target: string; heading: string | null }> {
  const out: Array<{ target: string; heading: string | null }> = [];
  for (const m of line.matchAll(EMBED)) {
    const target = (m[1] ?? "").trim();
    const heading = m[2] === undefined ? null : m[2].trim();
    if (target === "" && (heading === null || heading === "")) continue;
    if (attachmentLike(target)) continue;
    out.push({ target, heading });
  }
  return out;
}


export const missingHeading = (heading: string) => `No heading “${heading}” in this note; here is all of it.`;

/** The text an embed shows of a note: without front matter, only the heading's section when found. */
export function embedBody(content: string, heading: string | null): { text: string; missing: boolean } {
  const body = stripFrontMatter(content.replace(/\r\n?/g, "\n"));
  if (heading === null || heading === "") return { text: body, missing: false };
  const section = headingSection(body, heading);
  return section === null ? { text: body, missing: true } : { text: section, missing: false };
}

const TASK = /^((?:[ \t]*>)*[ \t]*(?:[-*+]|\d{1,9}[.)])[ \t]+)\[([ xX])\]/;
const CALLOUT_HEAD = /^((?:[ \t]*>)+[ \t]*)\[!([\w-]+)\][+-]?[ \t]*(.*)$/;

/**
 * Note text as an embed shows it: task boxes as ☐ and ☑, callout heads as their bold title
 * (the type, capitalised, when untitled); fenced code left alone.
 */
export function displayText(text: string): string {
  let fence: string | null = null;
  return text
    .split("\n")
    .map((line) => {
      const f = FENCE.exec(line.replace(/^(?:[ \t]*>)+[ \t]?/, ""));
      if (f !== null) {
        const mark = f[1] as string;
        if (fence === null) fence = mark;
        else if (mark[0] === fence[0] && mark.length >= fence.length) fence = null;
        return line;
      }
      if (fence !== null) return line;
      const head = CALLOUT_HEAD.exec(line);
      if (head !== null) {
        const type = head[2] as string;
        const title =
          (head[3] as string).trim() || type.charAt(0).toUpperCase() + type.slice(1).toLowerCase();
        return `${head[1] as string}**${title}**`;
      }
      return line.replace(TASK, (_m, lead: string, mark: string) => `${lead}${mark === " " ? "☐" : "☑"}`);
    })
    .join("\n");
}

const plainLink = (target: string, heading: string | null) =>
  `[[${target}${heading === null ? "" : `#${heading}`}]]`;

const quoted = (text: string) =>
  text
    .trim()
    .split("\n")
    .map((line) => (line === "" ? ">" : `> ${line}`))
    .join("\n");

/**
 * Replaces the note embeds of a text (outside fenced code, right to left on each line) by the
 * embedded text as a quote while `depth` is below the limit, else by a plain link. `shown`
 * collects every note path read; an empty target names `self`, the note the text is from.
 */
export async function inlineEmbeds(
  text: string,
  depth: number,
  hooks: Pick<EmbedHooks, "resolve" | "read">,
  shown: Set<string>,
  self: string,
): Promise<string> {
  const lines = text.split("\n");
  let fence: string | null = null;
  for (let i = 0; i < lines.length; i += 1) {
    let line = lines[i] as string;
    const f = FENCE.exec(line);
    if (f !== null) {
      const mark = f[1] as string;
      if (fence === null) fence = mark;
      else if (mark[0] === fence[0] && mark.length >= fence.length) fence = null;
      continue;
    }
    if (fence !== null || !line.includes("![[")) continue;
    const matches = [...line.matchAll(EMBED)].reverse();
    for (const m of matches) {
      const target = (m[1] ?? "").trim();
      const heading = m[2] === undefined ? null : m[2].trim();
      if ((target === "" && (heading === null || heading === "")) || attachmentLike(target)) continue;
      const path = depth >= MAX_EMBED_DEPTH ? null : target === "" ? self : hooks.resolve(target);
      let insert = plainLink(target, heading);
      if (path !== null) {
        shown.add(path);
        const { text: body, missing } = embedBody(await hooks.read(path), heading);
        const inner = await inlineEmbeds(body, depth + 1, hooks, shown, path);
        insert = `\n${quoted(missing && heading !== null ? `${missingHeading(heading)}\n\n${inner}` : inner)}\n`;
      }
      line = line.slice(0, m.index) + insert + line.slice(m.index + m[0].length);
    }
    lines[i] = line;
  }
  return lines.join("\n");
}

// ---- watcher reports -------------------------------------------------------------------------

const watchers = new Set<(paths: readonly string[]) => void>();
let watching = false;

function watch(listener: (paths: readonly string[]) => void): () => void {
  if (!watching) {
    watching = true;
    void onCortexChanged((paths) => {
      for (const w of [...watchers]) w(paths);
    });
  }
  watchers.add(listener);
  return () => {
    watchers.delete(listener);
  };
}

// ---- the widget ------------------------------------------------------------------------------

export interface EmbedDom {
  dom: HTMLElement;
  destroy(): void;
}

/** Draws the embed of `target` (and `heading`) into a new element, and keeps it current. */
export function embedDom(
  target: string,
  heading: string | null,
  hooks: () => EmbedHooks | null,
  onDrawn: () => void,
): EmbedDom {
  const dom = document.createElement("div");
  dom.className = C.embed;
  dom.dataset.embed = plainLink(target, heading);
  let shown = new Set<string>();
  let generation = 0;
  let live = true;

  const status = (text: string, missing: boolean) => {
    const p = document.createElement("div");
    p.className = "qv-embed-message";
    p.textContent = text;
    dom.classList.toggle(C.embedMissing, missing);
    dom.replaceChildren(p);
    onDrawn();
  };

  const draw = async () => {
    const mine = (generation += 1);
    const h = hooks();
    if (h === null) {
      status("Loading…", false);
      return;
    }
    if (dom.childNodes.length === 0) status("Loading…", false);
    const path = h.resolve(target);
    if (path === null) {
      shown = new Set();
      status(`No note called “${target}” yet.`, true);
      return;
    }
    const seen = new Set<string>([path]);
    try {
      const { text, missing } = embedBody(await h.read(path), heading);
      const full = await inlineEmbeds(text, 1, h, seen, path);
      if (!live || mine !== generation) return;
      shown = seen;
      const head = document.createElement("button");
      head.type = "button";
      head.className = "qv-embed-head";
      head.title = "Open the note";
      const name = path.slice(path.lastIndexOf("/") + 1).replace(/\.md$/i, "");
      head.textContent = heading === null || heading === "" ? name : `${name} › ${heading}`;
      head.addEventListener("click", () => h.open(path, heading === "" ? null : heading));
      const parts: HTMLElement[] = [head];
      if (missing && heading !== null) {
        const note = document.createElement("div");
        note.className = "qv-embed-message";
        note.textContent = missingHeading(heading);
        parts.push(note);
      }
      const body = document.createElement("div");
      body.className = `${C.embedBody} qv-answer`;
      renderAnswer(body, displayText(full), {
        openLink: (name, at) => {
          const linked = h.resolve(name);
          if (linked !== null) h.open(linked, at === "" ? null : at);
        },
      });
      parts.push(body);
      dom.classList.remove(C.embedMissing);
      dom.replaceChildren(...parts);
      onDrawn();
    } catch (error) {
      if (!live || mine !== generation) return;
      shown = seen;
      status(`Couldn't show the note: ${errorText(error)}`, true);
    }
  };

  // An embed of a note not there yet looks again on every report, since the note may have come.
  const stop = watch((paths) => {
    if (shown.size === 0 || paths.some((p) => shown.has(p))) void draw();
  });
  // The editor registers its hooks just after it is made, so the first draw waits a moment.
  void Promise.resolve().then(draw);
  return {
    dom,
    destroy() {
      live = false;
      stop();
    },
  };
}
