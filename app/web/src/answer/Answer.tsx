import { useEffect, useRef } from "react";
import type { AnswerOptions } from "./render";
import { mountAnswer, type AnswerView } from "./reveal";

export interface AnswerProps extends AnswerOptions {
  text: string;
  className?: string;
}

/** An answer (or note text) rendered into a div; streaming text is revealed as it grows. */
export function Answer({ text, className, streaming, citations, openLink }: AnswerProps) {
  const ref = useRef<HTMLDivElement>(null);
  const view = useRef<AnswerView | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (el === null) return;
    const v = mountAnswer(el);
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
  }, []);
  useEffect(() => {
    view.current?.update(text, { streaming, citations, openLink });
  }, [text, streaming, citations, openLink]);
  return <div ref={ref} className={className === undefined ? "qv-answer" : `qv-answer ${className}`} />;
}
