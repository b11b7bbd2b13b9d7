// The outline of the active note editor: its headings, the one being read marked as the editor
// scrolls, a click to jump, and a menu to bookmark a heading or copy a link to it.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { EditorView, type ViewUpdate } from "@codemirror/view";
import { bodyStart, readFrontMatter } from "../editor";
import { activeEditor, registerEditorExtension, type EditorHandle } from "../ui/editorRegistries";
import { openContextMenu } from "../ui/contextMenu";
import { registerSidebarPane, type SidebarPaneProps } from "../ui/sidebarPanes";
import { currentHeading, headingsOf, sameHeadings, type Heading } from "./headings";
import { outlineBookmarks } from "./outlineBookmarks";

const REFERENCE_PX = 48;
const JUMP_MARGIN_PX = 24;
const INDENT_PX = 12;
const STEP_PX = 14;

// Editors tell the outline when their text, focus or parse changed.
const changeListeners = new Set<(view: EditorView) => void>();
registerEditorExtension(
  "outline",
  EditorView.updateListener.of((update: ViewUpdate) => {
    if (update.docChanged || update.focusChanged || update.viewportChanged) {
      for (const listener of [...changeListeners]) listener(update.view);
    }
  }),
);

/** The element that scrolls the editor: its own scroller, or the first ancestor that scrolls. */
function scrollAreaOf(view: EditorView): HTMLElement {
  for (let el: HTMLElement | null = view.scrollDOM; el !== null; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if ((overflow === "auto" || overflow === "scroll") && el.scrollHeight > el.clientHeight) return el;
    if (el === document.body) break;
  }
  return view.scrollDOM;
}

function headingsOfEditor(handle: EditorHandle): Heading[] {
  const text = handle.view.state.doc.toString();
  return headingsOf(text, bodyStart(text, readFrontMatter(text)));
}

export function Outline({ visible }: SidebarPaneProps) {
  const editor = useSyncExternalStore(activeEditor.subscribe, activeEditor.get);
  const [headings, setHeadings] = useState<Heading[]>([]);
  const [current, setCurrent] = useState(-1);
  const list = useRef<HTMLOListElement>(null);
  useSyncExternalStore(outlineBookmarks.subscribe, outlineBookmarks.version);

  useEffect(() => {
    if (editor === null || !visible) return;
    const read = () => {
      const next = headingsOfEditor(editor);
      setHeadings((prev) => (sameHeadings(prev, next) ? prev : next));
    };
    read();
    const listener = (view: EditorView) => {
      if (view === editor.view) read();
    };
    changeListeners.add(listener);
    return () => {
      changeListeners.delete(listener);
    };
  }, [editor, visible]);

  // The current heading follows the editor's scrolling.
  useEffect(() => {
    if (editor === null || !visible) return;
    const { view } = editor;
    const scroller = scrollAreaOf(view);
    const follow = () => {
      const box = scroller.getBoundingClientRect();
      const atEnd = scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
      const reference = atEnd ? box.bottom - REFERENCE_PX : box.top + REFERENCE_PX;
      const tops = headings.map((h) => view.documentTop + view.lineBlockAt(Math.min(h.pos, view.state.doc.length)).top);
      setCurrent(currentHeading(tops, reference));
    };
    follow();
    scroller.addEventListener("scroll", follow, { passive: true });
    const observer = new ResizeObserver(follow);
    observer.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", follow);
      observer.disconnect();
    };
  }, [editor, headings, visible]);

  useEffect(() => {
    list.current?.querySelector("[aria-current]")?.scrollIntoView({ block: "nearest" });
  }, [current]);

  if (editor === null) return <p className="sidebar-status">Open a note to see its headings here.</p>;
  if (headings.length === 0) return <p className="sidebar-status">This note has no headings.</p>;
  const smallest = Math.min(...headings.map((h) => h.level));

  const jump = (h: Heading) => {
    const { view } = editor;
    const end = view.state.doc.lineAt(Math.min(h.pos, view.state.doc.length)).to;
    view.dispatch({
      selection: { anchor: end },
      effects: EditorView.scrollIntoView(h.pos, { y: "start", yMargin: JUMP_MARGIN_PX }),
    });
    view.focus();
  };

  return (
    <ol className="outline" ref={list} data-testid="outline">
      {headings.map((h, i) => (
        <li key={`${h.pos}-${h.text}`}>
          <button
            type="button"
            className="outline-row"
            style={{ paddingLeft: INDENT_PX + STEP_PX * (h.level - smallest) }}
            aria-current={i === current ? "location" : undefined}
            onClick={() => jump(h)}
            onContextMenu={(e) => {
              e.preventDefault();
              const path = editor.path();
              const marked = outlineBookmarks.has(path, h.text);
              const name = (path.split("/").pop() ?? path).replace(/\.md$/i, "");
              openContextMenu(e.clientX, e.clientY, [
                { label: marked ? "Remove bookmark" : "Bookmark heading", action: () => outlineBookmarks.toggle(path, h.text) },
                { label: "Copy link to heading", action: () => void navigator.clipboard.writeText(`[[${name}#${h.text}]]`).catch(() => undefined) },
              ]);
            }}
          >
            <span className="outline-level">H{h.level}</span>
            <span className="outline-text">{h.text}</span>
          </button>
        </li>
      ))}
    </ol>
  );
}

registerSidebarPane("outline", Outline);
