// The page's dictation client, used by the Ask bar and by the note editor. In the desktop
// program speech is recognised on this computer through the `dictation_*` commands; in a plain
// browser the browser's own speech recognition is used when it has one.
import type { EditorView } from "@codemirror/view";
import { bridge } from "../client/bridge";
import { errorText } from "../client/errors";

export type DictationStatus =
  { state: "ready" } | { state: "needs-model"; bytes: number } | { state: "unavailable"; reason: string };

export const NEEDS_DESKTOP = "Dictation needs the Quorvane desktop app.";
export const NEEDS_MODEL =
  "Dictation needs its speech model: hold the mic in the Ask bar once to download it.";

export interface DictationCallbacks {
  onLevel?: (level: number) => void;
  onText?: (committed: string, partial: string) => void;
  /** Called once: null when it ended normally, else the error message. */
  onEnd?: (error: string | null) => void;
}

export type DictationEvent =
  | { kind: "level"; value: number }
  | { kind: "text"; committed: string; partial: string }
  | { kind: "error"; message: string }
  | { kind: "end" };

interface RawStatus {
  available?: boolean;
  reason?: string | null;
  model_installed?: boolean;
  model_bytes?: number;
}

// ---- browser speech recognition (typed narrowly: not every browser has it) ----------------

interface RecognitionResult {
  readonly isFinal: boolean;
  readonly 0: { transcript: string };
}
interface Recognition {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  onresult: ((e: { results: ArrayLike<RecognitionResult> }) => void) | null;
  onerror: ((e: { error: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
}
type RecognitionClass = new () => Recognition;

function recognitionClass(): RecognitionClass | null {
  if (typeof window === "undefined") return null;
  const w = window as unknown as {
    SpeechRecognition?: RecognitionClass;
    webkitSpeechRecognition?: RecognitionClass;
  };
  return w.SpeechRecognition ?? w.webkitSpeechRecognition ?? null;
}

/** The meter's level for one analyser frame's root mean square. */
export function levelOf(rms: number): number {
  return Math.min(1, Math.max(0, (20 * Math.log10(Math.max(rms, 0.00001)) + 55) / 45));
}

let seenReady = false;

export async function dictationStatus(): Promise<DictationStatus> {
  if (seenReady) return { state: "ready" };
  let status: DictationStatus;
  if (bridge === null) {
    status =
      recognitionClass() !== null ? { state: "ready" } : { state: "unavailable", reason: NEEDS_DESKTOP };
  } else {
    try {
      const raw = (await bridge.invoke("dictation_status", {})) as RawStatus | null;
      if (raw?.available !== true)
        status = { state: "unavailable", reason: raw?.reason ?? "Dictation isn't available in this build." };
      else if (raw.model_installed === true) status = { state: "ready" };
      else status = { state: "needs-model", bytes: raw.model_bytes ?? 0 };
    } catch (error) {
      status = { state: "unavailable", reason: errorText(error) };
    }
  }
  if (status.state === "ready") seenReady = true;
  return status;
}

/** Downloads the speech model (desktop only). */
export async function downloadModel(onProgress: (received: number, total: number) => void): Promise<void> {
  if (bridge === null) throw NEEDS_DESKTOP;
  const progress = new bridge.Channel<[number, number]>();
  progress.onmessage = (pair) => {
    if (Array.isArray(pair)) onProgress(Number(pair[0]), Number(pair[1]));
  };
  try {
    await bridge.invoke("dictation_download", { progress });
  } catch (error) {
    throw errorText(error);
  }
}

/** Starts dictating; resolves to the stop operation once listening, rejects when it can't start. */
export async function startDictation(callbacks: DictationCallbacks): Promise<() => void> {
  return bridge === null ? startInBrowser(callbacks) : startOnDesktop(callbacks);
}

async function startOnDesktop(callbacks: DictationCallbacks): Promise<() => void> {
  const desktop = bridge;
  if (desktop === null) throw NEEDS_DESKTOP;
  let ended = false;
  const end = (error: string | null) => {
    if (ended) return;
    ended = true;
    callbacks.onEnd?.(error);
  };
  const events = new desktop.Channel<DictationEvent>();
  events.onmessage = (event) => {
    if (ended) return;
    if (event.kind === "level") callbacks.onLevel?.(event.value);
    else if (event.kind === "text") callbacks.onText?.(event.committed, event.partial);
    else if (event.kind === "error") end(event.message);
    else if (event.kind === "end") end(null);
  };
  try {
    await desktop.invoke("dictation_start", { events });
  } catch (error) {
    ended = true;
    throw errorText(error);
  }
  return () => {
    desktop.invoke("dictation_stop", {}).catch(() => undefined);
  };
}

async function startInBrowser(callbacks: DictationCallbacks): Promise<() => void> {
  const Klass = recognitionClass();
  if (Klass === null) throw NEEDS_DESKTOP;
  const recognition = new Klass();
  recognition.continuous = true;
  recognition.interimResults = true;
  recognition.lang = navigator.language;
  let ended = false;
  let failure: string | null = null;
  let stopMeter = () => {};
  recognition.onresult = (e) => {
    const committed: string[] = [];
    const partial: string[] = [];
    for (let i = 0; i < e.results.length; i += 1) {
      const result = e.results[i];
      if (result === undefined) continue;
      (result.isFinal ? committed : partial).push(result[0].transcript.trim());
    }
    callbacks.onText?.(
      committed.filter((t) => t !== "").join(" "),
      partial.filter((t) => t !== "").join(" "),
    );
  };
  recognition.onerror = (e) => {
    if (e.error !== "no-speech" && e.error !== "aborted") failure = `Speech recognition failed (${e.error}).`;
  };
  recognition.onend = () => {
    if (ended) return;
    ended = true;
    stopMeter();
    callbacks.onEnd?.(failure);
  };
  recognition.start();
  stopMeter = await meter(callbacks.onLevel);
  return () => recognition.stop();
}

/** Reports the microphone's level on every animation frame; returns its release. */
async function meter(onLevel: ((level: number) => void) | undefined): Promise<() => void> {
  if (onLevel === undefined || navigator.mediaDevices === undefined) return () => {};
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const audio = new AudioContext();
    const analyser = audio.createAnalyser();
    analyser.fftSize = 512;
    audio.createMediaStreamSource(stream).connect(analyser);
    const frame = new Float32Array(analyser.fftSize);
    let raf = 0;
    const tick = () => {
      analyser.getFloatTimeDomainData(frame);
      let sum = 0;
      for (const v of frame) sum += v * v;
      onLevel(levelOf(Math.sqrt(sum / frame.length)));
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(raf);
      for (const track of stream.getTracks()) track.stop();
      void audio.close();
    };
  } catch {
    // The level meter is optional; recognition runs without it.
    return () => {};
  }
}

// ---- into an editor -------------------------------------------------------------------------

export const DICTATION_EVENT = "input.dictation";

/** The text inserted for a dictation update at a position, with a space when one is needed. */
export function dictatedText(before: string, committed: string, partial: string): string {
  const text = [committed, partial].filter((t) => t !== "").join(" ");
  if (text === "") return "";
  return before !== "" && !/\s/.test(before) ? ` ${text}` : text;
}

/**
 * Dictates into an editor at its cursor, replacing what it inserted before on every update.
 * Escape, or a printable key without Ctrl or Meta, stops it. `report` gets null on success or
 * the error. Resolves to the stop operation, or null when dictation could not start.
 */
export async function dictateInto(
  view: EditorView,
  report: (error: string | null) => void,
): Promise<(() => void) | null> {
  const status = await dictationStatus();
  if (status.state !== "ready") {
    report(status.state === "needs-model" ? NEEDS_MODEL : status.reason);
    return null;
  }
  const { from, to } = view.state.selection.main;
  if (from !== to) view.dispatch({ changes: { from, to }, userEvent: DICTATION_EVENT });
  const at = from;
  const before = at > 0 ? view.state.sliceDoc(at - 1, at) : "";
  let length = 0;
  let stop: (() => void) | null = null;
  let done = false;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape" || (e.key.length === 1 && !e.ctrlKey && !e.metaKey)) {
      if (e.key === "Escape") e.preventDefault();
      stop?.();
    }
  };
  const finish = (error: string | null) => {
    if (done) return;
    done = true;
    view.dom.removeEventListener("keydown", onKey, true);
    report(error);
  };
  view.dom.addEventListener("keydown", onKey, true);
  try {
    stop = await startDictation({
      onText(committed, partial) {
        if (done) return;
        const insert = dictatedText(before, committed, partial);
        const end = Math.min(at + length, view.state.doc.length);
        view.dispatch({
          changes: { from: at, to: end, insert },
          selection: { anchor: at + insert.length },
          userEvent: DICTATION_EVENT,
        });
        length = insert.length;
      },
      onEnd: finish,
    });
  } catch (error) {
    finish(errorText(error));
    return null;
  }
  const stopNow = stop;
  return () => {
    stopNow();
  };
}
