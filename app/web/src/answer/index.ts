// The answer renderer: a small Markdown renderer with citations, used by the AI panel, the note
// hover preview and embedded notes.
export { Answer, type AnswerProps } from "./Answer";
export { parseBlocks, type Block } from "./blocks";
export {
  citationKey,
  citationOrder,
  matchSource,
  renderAnswer,
  type AnswerOptions,
  type AnswerSource,
  type CitationContext,
} from "./render";
export { MAX_FRAME_MS, mountAnswer, revealStep, type AnswerView } from "./reveal";
