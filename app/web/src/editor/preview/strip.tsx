// The strip "Files in this note" above the text: the attachments the text refers to, each a
// chip with a thumbnail (images) or the extension, opening the attachment on click.
import { useEffect, useMemo, useState } from "react";
import type { EditorView } from "@codemirror/view";
import { isImage } from "../../client/assets";
import { filePaths } from "../../ui/rootData";
import { useShell } from "../../ui/shellContext";
import { attachmentLike } from "./embeds";
import { attachmentPath, objectUrl } from "./images";

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const MD_TARGET = /!?\[(?:\\.|[^\]\\\n])*\]\(\s*(<[^>\n]*>|[^\s)]*)(?:\s+"[^"\n]*"|\s+'[^'\n]*')?\s*\)/g;
const WIKI_TARGET = /!?\[\[((?:[^[\]|#\n\\]|\\(?!\|))*)(?:#(?:[^[\]|\n\\]|\\(?!\|))*)?(?:\\?\|[^[\]\n]*)?\]\]/g;

/** The text without fenced code blocks and inline code spans. */
function withoutCode(text: string): string {
  const out: string[] = [];
  let fence: string | null = null;
  for (const line of text.split("\n")) {
    const f = FENCE.exec(line);
    if (f !== null) {
      const mark = f[1] as string;
      if (fence === null) fence = mark;
      else if (mark[0] === fence[0] && mark.length >= fence.length) fence = null;
      continue;
    }
    if (fence === null) out.push(line);
  }
  return out.join("\n").replace(/(`+)[^`]*?\1/g, "");
}

/**
 * The attachment paths a note's text refers to, in order of first appearance, Markdown link
 * targets before wiki-link targets; code ignored; only attachment-like paths, each once.
 *
 * A Markdown target from the root ("/dotnet/api/a.b") is as often a web site's path, copied with
 * the text, as a file of the cortex: given `exists`, it counts only when the cortex holds it.
 */
export function attachmentRefs(text: string, notePath: string, exists?: (path: string) => boolean): string[] {
  const clean = withoutCode(text);
  const found: string[] = [];
  const add = (path: string | null) => {
    if (path !== null && attachmentLike(path) && !found.includes(path)) found.push(path);
  };
  for (const m of clean.matchAll(MD_TARGET)) {
    const href = m[1] ?? "";
    const path = attachmentPath({ href }, notePath);
    if (path !== null && exists !== undefined && href.replace(/^</, "").startsWith("/") && !exists(path)) continue;
    add(path);
  }
  for (const m of clean.matchAll(WIKI_TARGET)) {
    const target = (m[1] ?? "").trim();
    if (attachmentLike(target)) add(attachmentPath({ wiki: target }, notePath));
  }
  return found;
}

function Chip({ path, open }: { path: string; open: (path: string) => void }) {
  const image = isImage(path);
  const [url, setUrl] = useState<string | null>(null);
  const [missing, setMissing] = useState(false);
  useEffect(() => {
    if (!image) return;
    let live = true;
    objectUrl(path).then(
      (u) => live && setUrl(u),
      () => live && setMissing(true),
    );
    return () => {
      live = false;
    };
  }, [path, image]);
  const name = path.slice(path.lastIndexOf("/") + 1);
  const ext = name
    .slice(name.lastIndexOf(".") + 1)
    .toUpperCase()
    .slice(0, 4);
  return (
    <button
      type="button"
      className="qv-attachment"
      data-missing={missing ? "" : undefined}
      data-tip={missing ? `${path} (not found)` : path}
      onClick={() => open(path)}
    >
      {image ? (
        url !== null && !missing ? (
          <img src={url} alt="" draggable={false} onError={() => setMissing(true)} />
        ) : (
          <span className="qv-attachment-ext" aria-hidden="true" />
        )
      ) : (
        <span className="qv-attachment-ext">{ext}</span>
      )}
      <span className="qv-attachment-name">{name}</span>
    </button>
  );
}

/** Follows an editor's text, a moment after each change, as the list of attachments it names. */
function useRefs(view: EditorView | null, path: string, version: number): string[] {
  const [refs, setRefs] = useState<string[]>([]);
  const { tree } = useShell();
  const files = useMemo(() => filePaths(tree), [tree]);
  useEffect(() => {
    if (view === null) return;
    const timer = setTimeout(() => {
      const next = attachmentRefs(view.state.doc.toString(), path, (p) => files.has(p));
      setRefs((before) => (before.join("\n") === next.join("\n") ? before : next));
    }, 150);
    return () => clearTimeout(timer);
  }, [view, path, version, files]);
  return refs;
}

/** The strip, shown only when the note refers to any attachment. */
export function AttachmentStrip(props: {
  view: EditorView | null;
  path: string;
  version: number;
  open: (path: string) => void;
}) {
  const refs = useRefs(props.view, props.path, props.version);
  if (refs.length === 0) return null;
  return (
    <section className="qv-attachments" aria-label="Files in this note">
      <h2 className="qv-attachments-title">Files in this note</h2>
      <div className="qv-attachments-list">
        {refs.map((p) => (
          <Chip key={p} path={p} open={props.open} />
        ))}
      </div>
    </section>
  );
}
