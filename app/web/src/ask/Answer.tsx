// The answer text of a turn. Until the shared answer renderer is in place this shows the text
// as paragraphs with its line breaks.
import type { AskSource } from "../client/types";

export interface AnswerProps {
  text: string;
  streaming: boolean;
  sources: AskSource[];
  final: boolean;
  onOpen(source: AskSource): void;
}

export function Answer({ text }: AnswerProps) {
  return (
    <div className="ai-answer">
      {text.split(/\n{2,}/).map((block, i) => (
        <p key={i}>{block}</p>
      ))}
    </div>
  );
}
