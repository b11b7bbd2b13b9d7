import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { commands } from "../client/commands";
import { errorMessage } from "../ui/toasts";
import { previewText } from "../ui/previewText";
import { Answer } from "../answer";

const isMac = typeof navigator !== "undefined" && /Mac/i.test(navigator.userAgent);
const modifierHeld = (e: { ctrlKey: boolean; metaKey: boolean }) => (isMac ? e.metaKey : e.ctrlKey);
const MOD_KEY = isMac ? "Meta" : "Control";

type Content = { state: "loading" } | { state: "ready"; text: string } | { state: "failed"; error: string };

interface Shown {
  target: HTMLElement;
  path: string;
  heading: string | null;
}

/** The note hover preview: shown while the platform modifier is held over a preview target. */
export function HoverPreview({ onOpen }: { onOpen: (path: string, heading: string | null) => void }) {
  const [shown, setShown] = useState<Shown | null>(null);
  const [content, setContent] = useState<Content>({ state: "loading" });
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number; width: number } | null>(null);
  const inside = useRef(false);
  /** The target whose preview shows (or is about to), null when none. */
  const current = useRef<HTMLElement | null>(null);

  useEffect(() => {
    let hovered: HTMLElement | null = null;
    let showTimer: ReturnType<typeof setTimeout> | undefined;
    let hideTimer: ReturnType<typeof setTimeout> | undefined;

    const schedule = (el: HTMLElement) => {
      clearTimeout(hideTimer);
      if (current.current === el) return;
      clearTimeout(showTimer);
      showTimer = setTimeout(() => {
        current.current = el;
        setShown({ target: el, path: el.dataset.previewPath ?? "", heading: el.dataset.previewHeading ?? null });
      }, 120);
    };
    const hide = () => {
      clearTimeout(showTimer);
      clearTimeout(hideTimer);
      current.current = null;
      setShown(null);
    };
    const scheduleHide = () => {
      clearTimeout(showTimer);
      clearTimeout(hideTimer);
      hideTimer = setTimeout(() => {
        if (!inside.current) hide();
      }, 300);
    };
    const move = (e: PointerEvent) => {
      const el = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-preview-path]") : null;
      if (el !== hovered) {
        if (hovered !== null && el === null && current.current !== null) scheduleHide();
        hovered = el;
      }
      if (el !== null && modifierHeld(e)) schedule(el);
    };
    // Taken before anything else sees the key: an open preview takes Escape for itself, and the
    // key is marked handled so the page does nothing more with it.
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        if (current.current !== null) e.preventDefault();
        hide();
      } else if (e.key === MOD_KEY && hovered !== null) schedule(hovered);
    };
    // A dialog that takes the focus (the palette, the switcher, settings) closes the preview, so
    // the card never lingers over it to take the next click.
    const focused = (e: FocusEvent) => {
      if (e.target instanceof Element && e.target.closest("[role=dialog], [role=alertdialog]") !== null) hide();
    };
    window.addEventListener("pointerover", move);
    window.addEventListener("pointermove", move);
    window.addEventListener("keydown", key, true);
    window.addEventListener("focusin", focused, true);
    return () => {
      clearTimeout(showTimer);
      clearTimeout(hideTimer);
      window.removeEventListener("pointerover", move);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("focusin", focused, true);
    };
  }, []);

  useEffect(() => {
    if (shown === null) return;
    let live = true;
    setContent({ state: "loading" });
    commands.readNote(shown.path).then(
      (note) => live && setContent({ state: "ready", text: previewText(note.content, shown.heading) }),
      (error: unknown) => live && setContent({ state: "failed", error: errorMessage(error) }),
    );
    return () => {
      live = false;
    };
  }, [shown]);

  useLayoutEffect(() => {
    const el = ref.current;
    if (shown === null || el === null) return;
    const r = shown.target.getBoundingClientRect();
    const width = Math.min(440, window.innerWidth - 24);
    const height = Math.min(360, el.offsetHeight);
    const roomBelow = r.bottom + 6 + height <= window.innerHeight;
    const top = roomBelow || r.top < 366 ? r.bottom + 6 : r.top - 6 - height;
    const left = Math.max(12, Math.min(r.left, window.innerWidth - width - 12));
    setPos({ left, top, width });
  }, [shown, content]);

  if (shown === null) return null;
  return (
    <div
      ref={ref}
      className="hover-preview"
      data-testid="hover-preview"
      style={{ left: pos?.left ?? 0, top: pos?.top ?? 0, width: pos?.width ?? 440, visibility: pos === null ? "hidden" : "visible" }}
      onPointerEnter={() => {
        inside.current = true;
      }}
      onPointerLeave={() => {
        inside.current = false;
        setTimeout(() => {
          if (inside.current) return;
          current.current = null;
          setShown(null);
        }, 300);
      }}
      onClick={() => {
        onOpen(shown.path, shown.heading);
        current.current = null;
        setShown(null);
      }}
    >
      {content.state === "loading" ? <p className="hover-preview-status">Loading…</p> : null}
      {content.state === "failed" ? <p className="hover-preview-status">Couldn't read the note: {content.error}</p> : null}
      {content.state === "ready" ? <Answer text={content.text} /> : null}
    </div>
  );
}
