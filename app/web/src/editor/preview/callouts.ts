// Callout types: each type's palette colour and icon, and the aliases that stand for them.
import {
  ChevronRight,
  CircleCheck,
  CircleCheckBig,
  CircleQuestionMark,
  Info,
  Lightbulb,
  List,
  Pencil,
  Quote,
  TriangleAlert,
  X,
  Zap,
  createElement,
  type IconNode,
} from "lucide";

interface CalloutKind {
  colour: string;
  icon: IconNode;
}

const KINDS: Record<string, CalloutKind> = {
  note: { colour: "blue", icon: Pencil },
  abstract: { colour: "cyan", icon: List },
  info: { colour: "blue", icon: Info },
  todo: { colour: "blue", icon: CircleCheck },
  tip: { colour: "teal", icon: Lightbulb },
  success: { colour: "green", icon: CircleCheckBig },
  question: { colour: "amber", icon: CircleQuestionMark },
  warning: { colour: "orange", icon: TriangleAlert },
  failure: { colour: "coral", icon: X },
  danger: { colour: "coral", icon: Zap },
  bug: { colour: "coral", icon: TriangleAlert },
  example: { colour: "violet", icon: List },
  quote: { colour: "gray", icon: Quote },
};

const ALIASES: Record<string, string> = {
  summary: "abstract",
  tldr: "abstract",
  hint: "tip",
  important: "tip",
  check: "success",
  done: "success",
  help: "question",
  faq: "question",
  caution: "warning",
  attention: "warning",
  fail: "failure",
  missing: "failure",
  error: "danger",
  cite: "quote",
};

/** The type a callout type or alias stands for; unknown types look like notes. */
export function calloutKind(type: string): string {
  const lower = type.toLowerCase();
  if (Object.hasOwn(KINDS, lower)) return lower;
  return Object.hasOwn(ALIASES, lower) ? (ALIASES[lower] as string) : "note";
}

export function calloutColour(type: string): string {
  return `var(--c-${(KINDS[calloutKind(type)] as CalloutKind).colour})`;
}

export function calloutIcon(type: string): SVGElement {
  const kind = calloutKind(type);
  const svg = createElement((KINDS[kind] as CalloutKind).icon, { width: 16, height: 16 });
  svg.dataset.icon = kind;
  return svg;
}

export function chevronIcon(): SVGElement {
  return createElement(ChevronRight, { width: 14, height: 14 });
}
