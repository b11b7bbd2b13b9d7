// The query language of the search pane and the explorer filter: plain words, field terms
// (#tag, tag:, type:/is:, status:, path:/in:), negation (NOT, -), alternatives (OR, |) and
// groups in parentheses. Parsing never fails: tokens that mean nothing are dropped.

export type FieldKey = "tag" | "type" | "status" | "path";

export type QueryNode =
  | { kind: "word"; text: string }
  | { kind: "field"; key: FieldKey; values: string[] }
  | { kind: "not"; item: QueryNode }
  | { kind: "and"; items: QueryNode[] }
  | { kind: "or"; items: QueryNode[] };

export type EntryType = "memory" | "fact" | "decision" | "note" | "file";

/** What a query is matched against. */
export interface QueryEntry {
  /** Lower case. */
  name: string;
  path: string;
  type: EntryType;
  tags: readonly string[];
  status: string | null;
}

export interface Token {
  text: string;
  start: number;
  end: number;
}

/** A field term at the top level of a query, with where its text lies. */
export interface Chip {
  key: FieldKey;
  values: string[];
  negated: boolean;
  start: number;
  end: number;
}

const FIELD_SPELLINGS: Record<string, FieldKey> = {
  tag: "tag",
  tags: "tag",
  type: "type",
  is: "type",
  status: "status",
  path: "path",
  in: "path",
};

export const TYPE_ALIASES: Record<string, EntryType> = {
  memory: "memory",
  memories: "memory",
  fact: "fact",
  facts: "fact",
  decision: "decision",
  decisions: "decision",
  adr: "decision",
  note: "note",
  notes: "note",
  file: "file",
  files: "file",
  asset: "file",
  assets: "file",
};

/** The type of an entry from the class of its top-level folder. */
export function typeOfFolder(folder: string): EntryType {
  switch (folder) {
    case "memory":
      return "memory";
    case "facts":
      return "fact";
    case "decisions":
      return "decision";
    case "assets":
      return "file";
    default:
      return "note";
  }
}

const isSpace = (c: string) => /\s/.test(c);

export function tokenize(text: string): Token[] {
  const tokens: Token[] = [];
  let i = 0;
  while (i < text.length) {
    const c = text.charAt(i);
    if (isSpace(c)) {
      i += 1;
      continue;
    }
    if (c === "(" || c === ")") {
      tokens.push({ text: c, start: i, end: i + 1 });
      i += 1;
      continue;
    }
    const start = i;
    while (i < text.length) {
      const d = text.charAt(i);
      if (isSpace(d) || d === "(" || d === ")") break;
      if (d === '"') {
        const close = text.indexOf('"', i + 1);
        i = close < 0 ? text.length : close + 1;
        continue;
      }
      i += 1;
    }
    tokens.push({ text: text.slice(start, i), start, end: i });
  }
  return tokens;
}

const isMarker = (t: Token | undefined) => t !== undefined && (t.text === "OR" || t.text === "|");

/** The term a token's text stands for, or null when it means nothing. */
export function term(raw: string): QueryNode | null {
  const text = raw.replaceAll('"', "");
  if (text.startsWith("#")) {
    const rest = text.slice(1).toLowerCase();
    return rest === "" ? null : { kind: "field", key: "tag", values: [rest] };
  }
  const field = /^([A-Za-z]+):([\s\S]*)$/.exec(text);
  const key = field !== null ? FIELD_SPELLINGS[field[1]?.toLowerCase() ?? ""] : undefined;
  if (field !== null && key !== undefined) {
    const values = (field[2] ?? "")
      .split(",")
      .map((v) => v.trim().replace(/^#/, "").toLowerCase())
      .filter((v) => v !== "");
    return values.length === 0 ? null : { kind: "field", key, values };
  }
  const word = text.toLowerCase();
  return word === "" ? null : { kind: "word", text: word };
}

function group(kind: "and" | "or", items: QueryNode[]): QueryNode | null {
  if (items.length === 0) return null;
  if (items.length === 1) return items[0] ?? null;
  return { kind, items };
}

export function parse(text: string): QueryNode | null {
  const tokens = tokenize(text);
  let at = 0;
  const peek = () => tokens[at];
  const atEnd = () => at >= tokens.length;

  const alternatives = (): QueryNode | null => {
    const parts: QueryNode[] = [];
    const first = sequence();
    if (first !== null) parts.push(first);
    while (isMarker(peek())) {
      at += 1;
      const next = sequence();
      if (next !== null) parts.push(next);
    }
    return group("or", parts);
  };

  const sequence = (): QueryNode | null => {
    const items: QueryNode[] = [];
    while (!atEnd() && peek()?.text !== ")" && !isMarker(peek())) {
      const item = unary();
      if (item !== null) items.push(item);
    }
    return group("and", items);
  };

  const unary = (): QueryNode | null => {
    const token = tokens[at];
    if (token === undefined) return null;
    at += 1;
    if (token.text === "NOT" || token.text === "-") {
      if (atEnd() || peek()?.text === ")" || isMarker(peek())) return null;
      const item = unary();
      return item === null ? null : { kind: "not", item };
    }
    if (token.text === "(") {
      const inner = alternatives();
      if (peek()?.text === ")") at += 1;
      return inner;
    }
    if (token.text.length > 1 && token.text.startsWith("-")) {
      const item = term(token.text.slice(1));
      return item === null ? null : { kind: "not", item };
    }
    return term(token.text);
  };

  const results: QueryNode[] = [];
  while (!atEnd()) {
    if (peek()?.text === ")") {
      at += 1;
      continue;
    }
    const result = alternatives();
    if (result !== null) results.push(result);
  }
  return group("and", results);
}

export function hasFilters(node: QueryNode | null): boolean {
  if (node === null) return false;
  switch (node.kind) {
    case "field":
      return true;
    case "word":
      return false;
    case "not":
      return hasFilters(node.item);
    default:
      return node.items.some(hasFilters);
  }
}

function fieldMatches(key: FieldKey, value: string, entry: QueryEntry): boolean {
  switch (key) {
    case "tag":
      return entry.tags.some((t) => {
        const tag = t.toLowerCase();
        return tag === value || tag.startsWith(`${value}/`);
      });
    case "type":
      return TYPE_ALIASES[value] === entry.type;
    case "status":
      return entry.status?.toLowerCase() === value;
    case "path":
      return entry.path.toLowerCase().includes(value);
  }
}

export function matches(node: QueryNode, entry: QueryEntry): boolean {
  switch (node.kind) {
    case "and":
      return node.items.every((item) => matches(item, entry));
    case "or":
      return node.items.some((item) => matches(item, entry));
    case "not":
      return !matches(node.item, entry);
    case "word":
      return entry.name.includes(node.text);
    case "field":
      return node.values.some((v) => fieldMatches(node.key, v, entry));
  }
}

/** The plain words outside negations, in order. */
export function wordList(node: QueryNode | null): string[] {
  if (node === null) return [];
  switch (node.kind) {
    case "word":
      return [node.text];
    case "and":
    case "or":
      return node.items.flatMap(wordList);
    default:
      return [];
  }
}

/** The words the search pane sends: those of `wordList` joined by single spaces. */
export const wordsOf = (node: QueryNode | null): string => wordList(node).join(" ");

/** The query without its words; null when nothing is left. */
export function filtersOf(node: QueryNode | null): QueryNode | null {
  if (node === null) return null;
  switch (node.kind) {
    case "word":
      return null;
    case "field":
      return node;
    case "not": {
      const item = filtersOf(node.item);
      return item === null ? null : { kind: "not", item };
    }
    default:
      return group(
        node.kind,
        node.items.map(filtersOf).filter((n): n is QueryNode => n !== null),
      );
  }
}

/** The field terms at the top level of a query text, for the filter popover. */
export function chips(text: string): Chip[] {
  const tokens = tokenize(text);
  const result: Chip[] = [];
  let depth = 0;
  const nearMarker = (i: number) => isMarker(tokens[i - 1]) || isMarker(tokens[i + 1]);
  for (let i = 0; i < tokens.length; i += 1) {
    const token = tokens[i];
    if (token === undefined) break;
    if (token.text === "(") {
      depth += 1;
      continue;
    }
    if (token.text === ")") {
      depth = Math.max(0, depth - 1);
      continue;
    }
    if (depth > 0 || isMarker(token) || nearMarker(i)) continue;
    let node: QueryNode | null;
    let negated = false;
    let end = token.end;
    if (token.text === "NOT") {
      const next = tokens[i + 1];
      if (next === undefined || next.text === "(" || next.text === ")" || nearMarker(i + 1)) continue;
      node = term(next.text);
      negated = true;
      end = next.end;
      i += 1;
    } else if (token.text.length > 1 && token.text.startsWith("-")) {
      node = term(token.text.slice(1));
      negated = true;
    } else {
      node = term(token.text);
    }
    if (node?.kind === "field") result.push({ key: node.key, values: node.values, negated, start: token.start, end });
  }
  return result;
}

/** Cuts the chips' text out of the query and collapses white space. */
export function removeChips(text: string, remove: readonly Chip[]): string {
  let out = text;
  for (const chip of [...remove].sort((a, b) => b.start - a.start)) out = out.slice(0, chip.start) + out.slice(chip.end);
  return out.replace(/\s+/g, " ").trim();
}

const append = (text: string, addition: string) => {
  const base = text.trim();
  return base === "" ? addition : `${base} ${addition}`;
};

/** The types a query's non-negated type chips name. */
export function checkedTypes(text: string): Set<EntryType> {
  const types = new Set<EntryType>();
  for (const chip of chips(text)) {
    if (chip.key !== "type" || chip.negated) continue;
    for (const v of chip.values) {
      const type = TYPE_ALIASES[v];
      if (type !== undefined) types.add(type);
    }
  }
  return types;
}

/** The popover's type boxes: every non-negated type chip becomes one "type:" chip of the checked types. */
export function setTypes(text: string, types: readonly EntryType[]): string {
  const kept = removeChips(text, chips(text).filter((c) => c.key === "type" && !c.negated));
  return types.length === 0 ? kept : append(kept, `type:${types.join(",")}`);
}

/** The popover's "Clear": every type and tag chip goes. */
export function clearTypesAndTags(text: string): string {
  return removeChips(text, chips(text).filter((c) => c.key === "type" || c.key === "tag"));
}

export type TagState = "absent" | "in" | "out";

function tagChip(text: string, tag: string): Chip | undefined {
  const value = tag.toLowerCase();
  return chips(text).find((c) => c.key === "tag" && c.values.length === 1 && c.values[0] === value);
}

export function tagState(text: string, tag: string): TagState {
  const chip = tagChip(text, tag);
  return chip === undefined ? "absent" : chip.negated ? "out" : "in";
}

/** A tag row's click: absent → only notes with it; in → only notes without it; out → absent. */
export function cycleTag(text: string, tag: string): string {
  const chip = tagChip(text, tag);
  if (chip === undefined) return append(text, `#${tag}`);
  if (!chip.negated) return `${text.slice(0, chip.start)}-#${tag}${text.slice(chip.end)}`;
  return removeChips(text, [chip]);
}
