import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { placeTooltip, splitKeys } from "./tooltip";

interface Shown {
  target: HTMLElement;
  text: string;
  keys: string[];
}

const HOVER_DELAY_MS = 500;
const WARM_MS = 300;

/** Shows the `data-tip` of the hovered or keyboard-focused element. */
export function Tooltips() {
  const [shown, setShown] = useState<Shown | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let lastHidden = -Infinity;
    let current: HTMLElement | null = null;
    let observer: MutationObserver | null = null;

    const read = (el: HTMLElement): Shown | null => {
      const text = el.dataset.tip;
      if (text === undefined || text === "") return null;
      return { target: el, text, keys: splitKeys(el.dataset.tipKeys ?? "") };
    };
    const show = (el: HTMLElement) => {
      const next = read(el);
      if (next === null) return hide();
      current = el;
      observer?.disconnect();
      observer = new MutationObserver(() => {
        if (current === el) {
          const updated = read(el);
          if (updated === null) hide();
          else setShown(updated);
        }
      });
      observer.observe(el, { attributes: true, attributeFilter: ["data-tip", "data-tip-keys"] });
      setShown(next);
    };
    const hide = () => {
      clearTimeout(timer);
      if (current !== null) lastHidden = performance.now();
      current = null;
      observer?.disconnect();
      observer = null;
      setShown(null);
    };
    const over = (e: PointerEvent) => {
      if (e.pointerType === "touch") return;
      const el = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-tip]") : null;
      if (el === current) return;
      if (el === null) {
        if (current !== null) hide();
        clearTimeout(timer);
        return;
      }
      const warm = current !== null || performance.now() - lastHidden < WARM_MS;
      if (current !== null) hide();
      clearTimeout(timer);
      if (warm) show(el);
      else timer = setTimeout(() => show(el), HOVER_DELAY_MS);
    };
    const focusIn = (e: FocusEvent) => {
      const el = e.target instanceof HTMLElement ? e.target.closest<HTMLElement>("[data-tip]") : null;
      if (el !== null && el.matches(":focus-visible")) show(el);
    };
    const keydown = (e: KeyboardEvent) => {
      if (e.key === "Escape") hide();
    };
    window.addEventListener("pointerover", over);
    window.addEventListener("pointerdown", hide, true);
    window.addEventListener("wheel", hide, true);
    window.addEventListener("scroll", hide, true);
    window.addEventListener("keydown", keydown, true);
    window.addEventListener("blur", hide);
    window.addEventListener("focusin", focusIn);
    window.addEventListener("focusout", hide);
    document.documentElement.addEventListener("pointerleave", hide);
    return () => {
      clearTimeout(timer);
      observer?.disconnect();
      window.removeEventListener("pointerover", over);
      window.removeEventListener("pointerdown", hide, true);
      window.removeEventListener("wheel", hide, true);
      window.removeEventListener("scroll", hide, true);
      window.removeEventListener("keydown", keydown, true);
      window.removeEventListener("blur", hide);
      window.removeEventListener("focusin", focusIn);
      window.removeEventListener("focusout", hide);
      document.documentElement.removeEventListener("pointerleave", hide);
    };
  }, []);

  useLayoutEffect(() => {
    const tip = ref.current;
    if (shown === null || tip === null || !shown.target.isConnected) {
      setPos(null);
      return;
    }
    const r = shown.target.getBoundingClientRect();
    setPos(placeTooltip(r, { width: tip.offsetWidth, height: tip.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }));
  }, [shown]);

  if (shown === null) return null;
  return (
    <div
      ref={ref}
      className="tooltip"
      role="tooltip"
      data-placed={pos === null ? undefined : ""}
      style={{ left: pos?.left ?? 0, top: pos?.top ?? 0, visibility: pos === null ? "hidden" : "visible" }}
    >
      <span>{shown.text}</span>
      {shown.keys.length > 0 ? (
        <span className="tooltip-keys">
          {shown.keys.map((k, i) => (
            <kbd key={i}>{k}</kbd>
          ))}
        </span>
      ) : null}
    </div>
  );
}
