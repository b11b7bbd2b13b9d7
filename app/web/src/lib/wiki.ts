// The inside of a wiki link, "target#heading|label", cut into its parts. Inside a Markdown
// table the label's "|" has to be written "\|" (a bare one would end the cell), so a backslash
// right before the first "|" belongs to the separator, never to the target or the heading.

export interface WikiParts {
  /** Up to "#" or "|", untrimmed. */
  target: string;
  /** After "#" up to "|", untrimmed; null without "#". */
  heading: string | null;
  /** After "|", untrimmed; null without "|". */
  label: string | null;
}

export function wikiParts(inner: string): WikiParts {
  const bar = inner.indexOf("|");
  let head = bar < 0 ? inner : inner.slice(0, bar);
  if (bar >= 0 && head.endsWith("\\")) head = head.slice(0, -1);
  const hash = head.indexOf("#");
  return {
    target: hash < 0 ? head : head.slice(0, hash),
    heading: hash < 0 ? null : head.slice(hash + 1),
    label: bar < 0 ? null : inner.slice(bar + 1),
  };
}
