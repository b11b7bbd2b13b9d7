// The Ask bar: a floating field at the bottom of the workspace that asks the chat store, wakes
// with mod+K, the hover strip or its handle, sleeps after 2 s without activity, and takes
// dictated questions while the mic (or Ctrl+Space) is held.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Mic } from "lucide-react";
import { errorText } from "../client/errors";
import { isMac } from "../ui/commandRegistry";
import { showSideView, sideStore } from "../ui/sidebar";
import { dictationStatus, downloadModel, startDictation } from "./dictation";
import { chatStore } from "./chatStore";
import { LevelMeter } from "./LevelMeter";
import { askBarControl } from "./askBarControl";
import { sizeLabel } from "./text";

export const ASK_KEY_HINT = isMac ? "⌘K" : "Ctrl+K";
export const TALK_KEY_HINT = isMac ? "⌃Space" : "Ctrl+Space";
export const HOLD_HINT = "Hold to talk, and let go to ask.";
export const NOT_CAUGHT = "Didn't catch that.";

const STRIP_PX = 36;
const STRIP_REST_MS = 300;
const IDLE_CHECK_MS = 200;
const IDLE_MS = 2000;
const KEEP_EXTRA_MS = 4000;
const SHORT_PRESS_MS = 400;

type Phase = "off" | "starting" | "listening" | "finishing";
type FinishMode = "ask" | "keep";
type Card =
  | { kind: "offer"; bytes: number }
  | { kind: "downloading"; percent: number }
  | { kind: "failed"; error: string };

const inTerminal = (el: EventTarget | null) =>
  el instanceof Element && el.closest(".terminal, .xterm") !== null;

const aiShown = () => {
  const side = sideStore.get();
  return side.view === "ai" && !side.collapsed;
};

export function AskBar() {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [focused, setFocused] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [card, setCard] = useState<Card | null>(null);
  const [phase, setPhaseState] = useState<Phase>("off");
  const [focusTick, setFocusTick] = useState(0);
  const phaseRef = useRef<Phase>("off");
  const root = useRef<HTMLDivElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const openRef = useRef(false);
  const textRef = useRef("");
  const returnFocus = useRef<Element | null>(null);
  const lastActivity = useRef(0);
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const lastQuestion = useRef<string | null>(null);
  const level = useRef(0);
  const downloading = useRef(false);
  // The dictation in progress.
  const dictation = useRef<{
    pressAt: number;
    releaseAt: number | null;
    finish: FinishMode | null;
    stop: (() => void) | null;
    prefix: string;
    heard: string;
  } | null>(null);

  const setPhase = (p: Phase) => {
    phaseRef.current = p;
    setPhaseState(p);
  };
  const changeText = (t: string) => {
    textRef.current = t;
    setText(t);
  };
  const touch = (ahead = 0) => {
    lastActivity.current = Date.now() + ahead;
  };

  const show = useCallback((focus: boolean) => {
    if (!openRef.current) {
      const active = document.activeElement;
      returnFocus.current = active !== null && !(root.current?.contains(active) ?? false) ? active : null;
    }
    openRef.current = true;
    setOpen(true);
    touch();
    if (focus) setFocusTick((n) => n + 1);
  }, []);

  // Focus once the bar is shown (a hidden field takes no focus).
  useLayoutEffect(() => {
    if (focusTick > 0) field.current?.focus();
  }, [focusTick]);

  const close = useCallback(() => {
    if (!openRef.current) return;
    openRef.current = false;
    setOpen(false);
    setNotice(null);
    if (!downloading.current) setCard(null);
    const back = returnFocus.current;
    returnFocus.current = null;
    if (root.current?.contains(document.activeElement) ?? false) {
      (document.activeElement as HTMLElement).blur();
      if (back instanceof HTMLElement && back.isConnected) back.focus();
    }
  }, []);

  const showNotice = useCallback(
    (message: string) => {
      setCard(null);
      setNotice(message);
      show(false);
    },
    [show],
  );

  const submit = useCallback(
    (question: string) => {
      // A running dictation ends here, keeping what the field shows.
      const running = dictation.current;
      if (running !== null) {
        dictation.current = null;
        setPhase("off");
        level.current = 0;
        running.stop?.();
      }
      const q = question.trim();
      if (q === "") return;
      chatStore.ask(q, { fresh: !aiShown() });
      lastQuestion.current = q;
      changeText("");
      close();
      showSideView("ai", true);
    },
    [close],
  );

  // ---- dictation --------------------------------------------------------------------------

  const finish = useCallback((mode: FinishMode) => {
    const d = dictation.current;
    if (d === null) return;
    d.releaseAt ??= Date.now();
    d.finish ??= mode;
    if (phaseRef.current === "listening") {
      setPhase("finishing");
      d.stop?.();
    }
  }, []);

  const ended = useCallback(
    (error: string | null) => {
      const d = dictation.current;
      dictation.current = null;
      setPhase("off");
      level.current = 0;
      if (d === null) return;
      if (error !== null) {
        showNotice(error);
        return;
      }
      if (d.heard !== "") {
        const question = d.prefix + d.heard;
        changeText(question);
        show(true);
        if ((d.finish ?? "ask") === "ask") submit(question);
        else touch(KEEP_EXTRA_MS);
        return;
      }
      const held = (d.releaseAt ?? Date.now()) - d.pressAt;
      showNotice(held < SHORT_PRESS_MS ? HOLD_HINT : NOT_CAUGHT);
    },
    [show, showNotice, submit],
  );

  const start = useCallback(async () => {
    if (phaseRef.current !== "off") return;
    setPhase("starting");
    const d = { pressAt: Date.now(), releaseAt: null, finish: null, stop: null, prefix: "", heard: "" } as NonNullable<typeof dictation.current>;
    dictation.current = d;
    const status = await dictationStatus();
    if (dictation.current !== d) return;
    if (status.state !== "ready") {
      dictation.current = null;
      setPhase("off");
      if (status.state === "unavailable") showNotice(status.reason);
      else {
        setNotice(null);
        setCard({ kind: "offer", bytes: status.bytes });
        show(false);
      }
      return;
    }
    show(false);
    const current = textRef.current.trim();
    d.prefix = current === "" || current === lastQuestion.current ? "" : `${current} `;
    try {
      const stop = await startDictation({
        onLevel: (value) => {
          level.current = value;
        },
        onText: (committed, partial) => {
          if (dictation.current !== d) return;
          d.heard = [committed, partial].filter((t) => t !== "").join(" ");
          changeText(d.prefix + d.heard);
          touch();
        },
        onEnd: (error) => {
          if (dictation.current === d) ended(error);
        },
      });
      d.stop = stop;
      if (dictation.current !== d) {
        stop();
        return;
      }
      setPhase("listening");
      if (d.finish !== null) {
        setPhase("finishing");
        stop();
      }
    } catch (error) {
      if (dictation.current === d) {
        dictation.current = null;
        setPhase("off");
        showNotice(errorText(error));
      }
    }
  }, [ended, show, showNotice]);

  const download = useCallback(async () => {
    downloading.current = true;
    setCard({ kind: "downloading", percent: 0 });
    try {
      await downloadModel((received, total) => {
        setCard({ kind: "downloading", percent: total > 0 ? Math.round((received / total) * 100) : 0 });
        touch();
      });
      downloading.current = false;
      setCard(null);
      setNotice(`Ready. Hold the mic, or ${TALK_KEY_HINT}, and speak.`);
      show(false);
    } catch (error) {
      downloading.current = false;
      setCard({ kind: "failed", error: errorText(error) });
    }
  }, [show]);

  // ---- keys and pointer ------------------------------------------------------------------

  useEffect(() => {
    const insideBar = (t: EventTarget | null) => t instanceof Node && (root.current?.contains(t) ?? false);
    let keyDictation = false;
    const onKeyDown = (e: KeyboardEvent) => {
      const modK = (isMac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "k";
      if (modK && !e.isComposing) {
        if (inTerminal(e.target) && !isMac) return;
        e.preventDefault();
        if (openRef.current && insideBar(document.activeElement)) close();
        else show(true);
        return;
      }
      if (e.key === " " && e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey) {
        if (inTerminal(e.target)) return;
        e.preventDefault();
        if (e.repeat) return;
        keyDictation = true;
        void start();
        return;
      }
      if (e.key === "Escape" && !e.defaultPrevented && !inTerminal(e.target)) {
        // Closing something takes the key; only an Escape that did nothing here reaches the graph.
        if (dictation.current !== null) {
          e.preventDefault();
          finish("keep");
        } else if (openRef.current) {
          e.preventDefault();
          close();
        } else chatStore.clearLit();
      }
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (keyDictation && (e.key === " " || e.key === "Control")) {
        keyDictation = false;
        finish("ask");
      }
    };
    const onBlur = () => {
      if (keyDictation) {
        keyDictation = false;
        finish("ask");
      }
    };
    const onPointerDown = (e: PointerEvent) => {
      if (openRef.current && !insideBar(e.target)) close();
    };
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("keyup", onKeyUp);
    window.addEventListener("blur", onBlur);
    window.addEventListener("pointerdown", onPointerDown, true);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("keyup", onKeyUp);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("pointerdown", onPointerDown, true);
    };
  }, [close, finish, show, start]);

  // Resting in the strip at the bottom of the workspace opens the bar, once per entry.
  useEffect(() => {
    let inStrip = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onMove = (e: PointerEvent) => {
      pointer.current = { x: e.clientX, y: e.clientY };
      const area = root.current?.parentElement?.getBoundingClientRect();
      const box = bar.current?.getBoundingClientRect();
      const within =
        e.buttons === 0 &&
        area !== undefined &&
        box !== undefined &&
        e.clientY <= area.bottom &&
        e.clientY >= area.bottom - STRIP_PX &&
        e.clientX >= box.left &&
        e.clientX <= box.right;
      if (within && !inStrip) {
        inStrip = true;
        timer = setTimeout(() => {
          if (!openRef.current) show(false);
        }, STRIP_REST_MS);
      } else if (!within && inStrip) {
        inStrip = false;
        clearTimeout(timer);
      }
    };
    window.addEventListener("pointermove", onMove);
    return () => {
      window.removeEventListener("pointermove", onMove);
      clearTimeout(timer);
    };
  }, [show]);

  // Whether the pointer rests on the bar or its card (measured: elements come and go under it).
  const pointerOver = () => {
    const at = pointer.current;
    if (at === null || root.current === null) return false;
    return [...root.current.querySelectorAll(".askbar, .askbar-card")].some((el) => {
      const r = el.getBoundingClientRect();
      return at.x >= r.left && at.x <= r.right && at.y >= r.top && at.y <= r.bottom;
    });
  };

  // While open: awake while hovered or dictating, asleep 2 s after the last activity.
  useEffect(() => {
    if (!open) return;
    const timer = setInterval(() => {
      if (pointerOver() || dictation.current !== null || downloading.current) touch();
      else if (Date.now() - lastActivity.current > IDLE_MS) close();
    }, IDLE_CHECK_MS);
    return () => clearInterval(timer);
  }, [open, close]);

  // The bar's dictation ends with it.
  useEffect(() => () => dictation.current?.stop?.(), []);

  useEffect(() => {
    askBarControl.set({
      open: () => show(true),
      dictate: () => {
        if (phaseRef.current === "off") void start();
        else finish("ask");
      },
    });
    return () => askBarControl.set(null);
  }, [show, start, finish]);

  const listening = phase !== "off";
  const micDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    void start();
  };
  const micUp = () => finish("ask");

  return (
    <div
      ref={root}
      className="askbar-root"
      data-open={open ? "" : undefined}
      onKeyDown={(e) => {
        // Escape anywhere in the bar or its card (the field, the mic, a button reached with Tab)
        // closes the bar, or finishes a running dictation, and goes no further.
        if (e.key !== "Escape" || e.nativeEvent.isComposing) return;
        if (dictation.current !== null) finish("keep");
        else if (openRef.current) close();
        else return;
        e.preventDefault();
      }}
    >
      {open && (notice !== null || card !== null) ? (
        <div className="askbar-card" role="status">
          {card === null ? <p>{notice}</p> : <ModelCard card={card} onDownload={() => void download()} onDismiss={() => setCard(null)} />}
        </div>
      ) : null}
      <div ref={bar} className="askbar" data-testid="ask-bar" hidden={!open}>
        <input
          ref={field}
          className="askbar-field"
          aria-label="Ask your memory"
          placeholder={listening ? "Listening…" : "Ask your memory…"}
          value={text}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          onChange={(e) => {
            changeText(e.target.value);
            touch();
          }}
          onKeyDown={(e) => {
            touch();
            if (e.key === "Enter" && !e.nativeEvent.isComposing) {
              e.preventDefault();
              submit(textRef.current);
            }
          }}
        />
        {text === "" && !focused && !listening ? <kbd className="askbar-hint">{ASK_KEY_HINT}</kbd> : null}
        {listening ? <LevelMeter level={level} /> : null}
        <button
          type="button"
          className="askbar-mic"
          aria-label="Hold to talk"
          aria-pressed={listening}
          data-tip="Hold to talk"
          data-tip-keys={TALK_KEY_HINT}
          onPointerDown={micDown}
          onPointerUp={micUp}
          onPointerCancel={micUp}
          onKeyDown={(e) => {
            if ((e.key === " " || e.key === "Enter") && !e.repeat) {
              e.preventDefault();
              e.stopPropagation();
              void start();
            }
          }}
          onKeyUp={(e) => {
            if (e.key === " " || e.key === "Enter") finish("ask");
          }}
        >
          <Mic size={15} />
        </button>
        <button type="button" className="button askbar-ask" onClick={() => submit(textRef.current)}>
          Ask
        </button>
      </div>
      {open ? null : (
        <button type="button" className="askbar-handle" aria-label="Open the Ask bar" data-tip="Ask your memory" data-tip-keys={ASK_KEY_HINT} onClick={() => show(true)} />
      )}
    </div>
  );
}

function ModelCard({ card, onDownload, onDismiss }: { card: Card; onDownload(): void; onDismiss(): void }) {
  if (card.kind === "downloading") {
    return (
      <div className="askbar-model">
        <p>Downloading the speech model… {card.percent}%</p>
        <div className="askbar-progress">
          <div style={{ width: `${card.percent}%` }} />
        </div>
      </div>
    );
  }
  return (
    <div className="askbar-model">
      <p>
        {card.kind === "offer"
          ? `Dictation runs on this computer, so nothing you say leaves it. It needs a speech model first, a one-time ${sizeLabel(card.bytes)} download.`
          : `The speech model didn't download: ${card.error}`}
      </p>
      <div className="askbar-model-buttons">
        <button type="button" className="button" onClick={onDismiss}>
          Not now
        </button>
        <button type="button" className="button askbar-primary" onClick={onDownload}>
          {card.kind === "offer" ? "Download" : "Try again"}
        </button>
      </div>
    </div>
  );
}
