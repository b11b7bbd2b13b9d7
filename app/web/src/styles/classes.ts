// Class names of the shared content rules in rules.css. The editor, the previews and the graph
// views use these classes rather than styling the same things again.
export const CONTENT_CLASSES = {
  callout: "qv-callout",
  calloutFirst: "qv-callout-first",
  calloutLast: "qv-callout-last",
  calloutIcon: "qv-callout-icon",
  calloutTitle: "qv-callout-title",
  calloutFold: "qv-callout-fold",
  calloutOpen: "qv-open",
  hashtag: "qv-hashtag",
  tagChip: "qv-tag-chip",
  tagMark: "qv-tag-mark",
  tagParent: "qv-tag-parent",
  link: "qv-link",
  wikiLink: "qv-wiki-link",
  taskBox: "qv-task-box",
  taskChecked: "qv-checked",
  taskDone: "qv-task-done",
  quote: "qv-quote",
  codeLine: "qv-code-line",
  codeFirst: "qv-code-first",
  codeLast: "qv-code-last",
  rule: "qv-rule",
  image: "qv-image",
  imageMissing: "qv-image-missing",
  table: "qv-table",
  mathBlock: "qv-math-block",
  diagram: "qv-diagram",
  diagramError: "qv-diagram-error",
  embed: "qv-embed",
  embedBody: "qv-embed-body",
  embedMissing: "qv-embed-missing",
  status: "qv-status",
  saveState: "qv-save-state",
  jumpFlash: "qv-jump-flash",
  graphHome: "qv-graph-home",
  graphCanvas: "qv-graph-canvas",
  graphLabels: "qv-graph-labels",
  svgGraph: "qv-svg-graph",
} as const;

/** The `data-status` values of status pills and labels, by look. */
export type StatusLook = "valid" | "accepted" | "needs-review" | "proposed" | "retired" | "superseded" | "deprecated";

/** The `data-state` values of the save state. */
export type SaveState = "saved" | "dirty" | "saving" | "error" | "readonly";
