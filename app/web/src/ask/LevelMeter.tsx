// The dictation level meter: 28 bars that scroll left every 45 ms, the newest (and the last
// bar) showing the smoothed current level.
import { useEffect, useRef, type RefObject } from "react";

export const METER_BARS = 28;
const SHIFT_MS = 45;
const FRAME_MS = 16.7;

/** The shown level after `elapsed` ms chasing `target`: faster up than down. */
export function smoothLevel(shown: number, target: number, elapsed: number): number {
  const k = target > shown ? 0.5 : 0.18;
  return shown + (target - shown) * (1 - (1 - k) ** (elapsed / FRAME_MS));
}

export const barHeight = (level: number) => 0.12 + 0.88 * level;

export function LevelMeter({ level }: { level: RefObject<number> }) {
  const bars = useRef<(HTMLSpanElement | null)[]>([]);
  useEffect(() => {
    const history = new Array<number>(METER_BARS).fill(0);
    let shown = 0;
    let last = performance.now();
    let lastShift = last;
    let raf = 0;
    const frame = (t: number) => {
      shown = smoothLevel(shown, level.current ?? 0, t - last);
      last = t;
      while (t - lastShift >= SHIFT_MS) {
        history.shift();
        history.push(shown);
        lastShift += SHIFT_MS;
      }
      history[METER_BARS - 1] = shown;
      history.forEach((v, i) => {
        const bar = bars.current[i];
        if (bar) bar.style.transform = `scaleY(${barHeight(v)})`;
      });
      raf = requestAnimationFrame(frame);
    };
    raf = requestAnimationFrame(frame);
    return () => cancelAnimationFrame(raf);
  }, [level]);
  return (
    <span className="askbar-meter" aria-hidden="true" data-testid="level-meter">
      {Array.from({ length: METER_BARS }, (_, i) => (
        <span key={i} ref={(el) => void (bars.current[i] = el)} />
      ))}
    </span>
  );
}
