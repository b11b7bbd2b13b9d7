// The properties panel above the note's text: the header line (folder, kind, status, dates,
// source), the tags editor and the note id, one row per other front-matter entry, and
// "+ Add property". Every edit is a change of the front-matter lines in the text.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { Copy, X } from "lucide-react";
import type { EditorView } from "@codemirror/view";
import { commands } from "../client/commands";
import type { NoteView, TagCount } from "../client/types";
import { parseDateValue, relativeTime, shortDate } from "../lib/dates";
import { CONTENT_CLASSES } from "../styles/classes";
import { tagColour } from "../styles/tagColor";
import { openContextMenu } from "../ui/contextMenu";
import {
  addEmpty,
  fieldOf,
  removeKey,
  setList,
  setScalar,
  type FrontField,
  type FrontMatter,
  type FrontValue,
} from "./frontMatter";
import { applyPropertyChange, frontMatterOf } from "./frontMatterField";
import { openNoteByPath } from "./noteOpener";
import {
  confidenceText,
  convert,
  DATE_KEYS,
  datetimeInput,
  FOLDER_LABELS,
  HEADER_KEYS,
  importanceDots,
  labelOf,
  LINK_KEYS,
  normaliseTag,
  propertyName,
  PROPERTY_TYPES,
  READ_ONLY_KEYS,
  reviewEveryText,
  sourceText,
  suggestTags,
  tagsOf,
  typeOf,
  type PropertyType,
} from "./properties";

interface PanelProps {
  view: EditorView;
  note: NoteView;
  fm: FrontMatter | null;
  allTags: readonly TagCount[];
}

const scalarOf = (fm: FrontMatter | null, key: string): string | null => {
  const value = fieldOf(fm, key)?.value;
  return value?.type === "scalar" && value.text !== "" ? value.text : null;
};

export function PropertiesPanel({ view, note, fm, allTags }: PanelProps) {
  const writable = note.writable;
  const text = () => view.state.doc.toString();
  // Read at the moment of writing, so a write never works on a stale block.
  const current = () => frontMatterOf(view.state);
  const write = {
    scalar: (key: string, value: string) =>
      applyPropertyChange(view, setScalar(text(), current(), key, value)),
    list: (key: string, items: readonly string[]) =>
      applyPropertyChange(view, setList(text(), current(), key, items)),
    empty: (key: string) => applyPropertyChange(view, addEmpty(text(), current(), key)),
    remove: (key: string) => applyPropertyChange(view, removeKey(current(), key)),
  };

  const summary = note.summary;
  const kind = scalarOf(fm, "kind") ?? summary.kind;
  const status = summary.status ?? scalarOf(fm, "status");
  const created = scalarOf(fm, "created") ?? summary.created;
  const updated = scalarOf(fm, "updated") ?? summary.updated;
  const source = scalarOf(fm, "source") ?? summary.source;
  const id = scalarOf(fm, "id") ?? summary.id;

  const rows = (fm?.fields ?? []).filter((f) => {
    if (HEADER_KEYS.has(f.key)) return false;
    const editable = writable && !READ_ONLY_KEYS.has(f.key) && f.value.type !== "raw";
    return editable || !isEmpty(f.value);
  });
  const reviewRow =
    summary.folder === "facts" && summary.review_due !== null && fieldOf(fm, "review_due") === undefined;

  return (
    <section className="properties" aria-label="Properties">
      <div className="properties-header">
        <span className="properties-folder" data-folder={summary.folder}>
          <span className="properties-dot" />
          {FOLDER_LABELS[summary.folder] ?? summary.folder}
        </span>
        {kind !== null && kind !== "" ? (
          <span className="properties-pill">{kind.replaceAll("-", " ")}</span>
        ) : null}
        {status !== null && status !== "" ? (
          <span className={`${CONTENT_CLASSES.status} properties-pill`} data-status={status}>
            {status.replaceAll("-", " ")}
          </span>
        ) : null}
        {created !== null ? (
          <span className="properties-meta" data-tip={created}>
            Created {shortDate(created)}
          </span>
        ) : null}
        {updated !== null && updated !== created ? (
          <span className="properties-meta" data-tip={updated}>
            Updated {relativeTime(updated)}
          </span>
        ) : null}
        {source !== null ? <span className="properties-meta">by {sourceText(source)}</span> : null}
      </div>
      <div className="properties-tags-line">
        <TagsEditor
          tags={tagsOf(fm)}
          allTags={allTags}
          writable={writable}
          onChange={(tags) => write.list("tags", tags)}
        />
        {id !== null && id !== "" ? (
          <button
            type="button"
            className="properties-id"
            data-tip="Copy note id"
            onClick={() => void navigator.clipboard?.writeText(id).catch(() => undefined)}
          >
            <Copy size={12} strokeWidth={1.7} />
            {id}
          </button>
        ) : null}
      </div>
      {rows.length > 0 || reviewRow ? (
        <div className="properties-rows">
          {rows.map((field) =>
            writable && !READ_ONLY_KEYS.has(field.key) && field.value.type !== "raw" ? (
              <EditableRow key={field.key} field={field} write={write} />
            ) : (
              <ReadOnlyRow key={field.key} field={field} />
            ),
          )}
          {reviewRow ? (
            <ReadOnlyRow
              field={{
                key: "review_due",
                value: { type: "scalar", text: summary.review_due ?? "" },
                from: 0,
                to: 0,
              }}
              label="Next review"
            />
          ) : null}
        </div>
      ) : null}
      {writable ? <AddProperty fm={fm} onAdd={write.empty} /> : null}
    </section>
  );
}

function isEmpty(value: FrontValue): boolean {
  return value.type === "list" ? value.items.length === 0 : value.text.trim() === "";
}

interface Writers {
  scalar(key: string, value: string): void;
  list(key: string, items: readonly string[]): void;
  remove(key: string): void;
}

function EditableRow({ field, write }: { field: FrontField; write: Writers }) {
  const type = typeOf(field.value) ?? "text";
  const label = labelOf(field.key);
  const menu = (e: React.MouseEvent<HTMLButtonElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    const change = (to: PropertyType) => {
      const converted = convert(field.value, to);
      if ("items" in converted) write.list(field.key, converted.items);
      else write.scalar(field.key, converted.text);
    };
    openContextMenu(box.left, box.bottom + 4, [
      ...PROPERTY_TYPES.map((t) => ({
        label: `${t.type === type ? "✓ " : ""}${t.label}`,
        action: () => change(t.type),
      })),
      "separator" as const,
      { label: "Remove property", danger: true, action: () => write.remove(field.key) },
    ]);
  };
  return (
    <div className="property-row" data-key={field.key}>
      <button
        type="button"
        className="property-type"
        aria-label={`Type of ${label}`}
        data-tip={PROPERTY_TYPES.find((t) => t.type === type)?.label}
        onClick={menu}
      >
        {TYPE_MARKS[type]}
      </button>
      <span className="property-label">{label}</span>
      <div className="property-value">
        <ValueInput field={field} type={type} label={label} write={write} />
      </div>
      <button
        type="button"
        className="property-remove"
        aria-label={`Remove ${label}`}
        onClick={() => write.remove(field.key)}
      >
        <X size={12} strokeWidth={1.8} />
      </button>
    </div>
  );
}

const TYPE_MARKS: Record<PropertyType, string> = {
  text: "T",
  list: "≡",
  number: "#",
  checkbox: "☑",
  date: "▦",
  datetime: "◷",
};

function ValueInput({
  field,
  type,
  label,
  write,
}: {
  field: FrontField;
  type: PropertyType;
  label: string;
  write: Writers;
}) {
  const value = field.value;
  if (type === "list" && value.type === "list") {
    return <ListInput items={value.items} label={label} onChange={(items) => write.list(field.key, items)} />;
  }
  const text = value.type === "scalar" ? value.text : "";
  if (type === "checkbox") {
    return (
      <input
        type="checkbox"
        aria-label={label}
        checked={/^true$/i.test(text)}
        onChange={(e) => write.scalar(field.key, e.currentTarget.checked ? "true" : "false")}
      />
    );
  }
  if (type === "date" || type === "datetime") {
    const shown = type === "datetime" ? datetimeInput(text) : text;
    return (
      <input
        className="property-input"
        type={type === "date" ? "date" : "datetime-local"}
        aria-label={label}
        value={shown}
        onChange={(e) => {
          const next = e.currentTarget.value;
          if (next !== "" && next !== shown) write.scalar(field.key, next);
        }}
      />
    );
  }
  return (
    <TextInput
      value={text}
      label={label}
      number={type === "number"}
      onCommit={(next) => write.scalar(field.key, next)}
    />
  );
}

function TextInput({
  value,
  label,
  number,
  onCommit,
}: {
  value: string;
  label: string;
  number: boolean;
  onCommit: (v: string) => void;
}) {
  const [draft, setDraft] = useState(value);
  useEffect(() => setDraft(value), [value]);
  const commit = () => {
    const next = number ? draft.trim() : draft;
    if (next !== value) onCommit(next);
  };
  return (
    <input
      className="property-input"
      aria-label={label}
      placeholder="Empty"
      inputMode={number ? "decimal" : undefined}
      value={draft}
      onChange={(e) => setDraft(e.currentTarget.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          commit();
        } else if (e.key === "Escape") {
          e.preventDefault();
          setDraft(value);
        }
      }}
    />
  );
}

function ListInput({
  items,
  label,
  onChange,
}: {
  items: readonly string[];
  label: string;
  onChange: (items: string[]) => void;
}) {
  const [draft, setDraft] = useState("");
  const add = () => {
    const item = draft.trim();
    setDraft("");
    if (item !== "" && !items.includes(item)) onChange([...items, item]);
  };
  return (
    <div className="property-list">
      {items.map((item) => (
        <span key={item} className="property-chip">
          {item}
          <button
            type="button"
            aria-label={`Remove ${item} from ${label}`}
            onClick={() => onChange(items.filter((i) => i !== item))}
          >
            <X size={11} strokeWidth={1.8} />
          </button>
        </span>
      ))}
      <input
        className="property-list-input"
        aria-label={`Add to ${label}`}
        placeholder={items.length === 0 ? "Empty" : undefined}
        value={draft}
        onChange={(e) => setDraft(e.currentTarget.value)}
        onBlur={add}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === ",") {
            e.preventDefault();
            add();
          } else if (e.key === "Backspace" && draft === "" && items.length > 0) {
            onChange(items.slice(0, -1));
          } else if (e.key === "Escape") {
            // The field takes the key, draft or not: it is no "go to the graph".
            e.preventDefault();
            setDraft("");
          }
        }}
      />
    </div>
  );
}

function ReadOnlyRow({ field, label }: { field: FrontField; label?: string }) {
  return (
    <div className="property-row" data-key={field.key} data-readonly="">
      <span className="property-type-space" />
      <span className="property-label">{label ?? labelOf(field.key)}</span>
      <div className="property-value">
        <ReadOnlyValue field={field} />
      </div>
    </div>
  );
}

function ReadOnlyValue({ field }: { field: FrontField }) {
  const { key, value } = field;
  if (value.type === "raw") return <code className="property-raw">{value.text}</code>;
  if (value.type === "list") {
    return (
      <span className="property-list">
        {value.items.map((item) =>
          LINK_KEYS.has(key) ? (
            <NoteLinkButton key={item} target={item} />
          ) : (
            <span key={item} className="property-chip">
              {item}
            </span>
          ),
        )}
      </span>
    );
  }
  const text = value.text;
  if (key === "importance") {
    const lit = importanceDots(text);
    if (lit !== null) {
      return (
        <span className="property-dots" data-tip={`${lit} of 5`}>
          {[1, 2, 3, 4, 5].map((n) => (
            <span key={n} className="property-dot" data-lit={n <= lit ? "" : undefined} />
          ))}
        </span>
      );
    }
  }
  if (LINK_KEYS.has(key)) return <NoteLinkButton target={text} />;
  if (key === "review_every") return <span>{reviewEveryText(text)}</span>;
  if (key === "confidence") return <span>{confidenceText(text)}</span>;
  if (DATE_KEYS.has(key)) {
    const date = parseDateValue(text);
    const overdue = key === "review_due" && date !== null && date.getTime() < Date.now();
    return (
      <span data-tip={text} data-overdue={overdue ? "" : undefined} className="property-date">
        {shortDate(text)}
        {overdue ? " · due" : ""}
      </span>
    );
  }
  return <span>{text}</span>;
}

/** A note named by id or path, shown by its title; opens it. */
function NoteLinkButton({ target }: { target: string }) {
  const [title, setTitle] = useState<{ title: string; path: string } | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    commands.readNote(target).then(
      (note) => live && setTitle({ title: note.summary.title, path: note.summary.path }),
      () => live && setTitle(null),
    );
    return () => {
      live = false;
    };
  }, [target]);
  return (
    <button
      type="button"
      className="property-note-link"
      data-tip={target}
      disabled={title === null}
      data-preview-path={title?.path}
      onClick={() => title != null && openNoteByPath(title.path)}
    >
      {title?.title ?? target}
    </button>
  );
}

// ---- tags ---------------------------------------------------------------------------------

function TagsEditor({
  tags,
  allTags,
  writable,
  onChange,
}: {
  tags: string[];
  allTags: readonly TagCount[];
  writable: boolean;
  onChange: (tags: string[]) => void;
}) {
  const [adding, setAdding] = useState(false);
  return (
    <div className="properties-tags">
      {tags.map((tag) => {
        const slash = tag.lastIndexOf("/");
        return (
          <span
            key={tag}
            className={CONTENT_CLASSES.tagChip}
            style={{ ["--tag-color" as string]: tagColour(tag) }}
          >
            <span className={CONTENT_CLASSES.tagMark}>#</span>
            {slash > 0 ? <span className={CONTENT_CLASSES.tagParent}>{tag.slice(0, slash + 1)}</span> : null}
            <span>{tag.slice(slash + 1)}</span>
            {writable ? (
              <button
                type="button"
                className="tag-remove"
                aria-label={`Remove tag ${tag}`}
                onClick={() => onChange(tags.filter((t) => t !== tag))}
              >
                <X size={11} strokeWidth={1.8} />
              </button>
            ) : null}
          </span>
        );
      })}
      {writable ? (
        adding ? (
          <TagInput
            tags={tags}
            allTags={allTags}
            onAdd={(tag) => onChange([...tags, tag])}
            onRemoveLast={() => onChange(tags.slice(0, -1))}
            onClose={() => setAdding(false)}
          />
        ) : (
          <button type="button" className="tag-add" onClick={() => setAdding(true)}>
            + Add tag
          </button>
        )
      ) : null}
    </div>
  );
}

function TagInput(props: {
  tags: string[];
  allTags: readonly TagCount[];
  onAdd: (tag: string) => void;
  onRemoveLast: () => void;
  onClose: () => void;
}) {
  const { tags, allTags, onAdd, onRemoveLast, onClose } = props;
  const [draft, setDraft] = useState("");
  const [highlight, setHighlight] = useState(-1);
  const suggestions = draft.trim() === "" ? [] : suggestTags(allTags, tags, draft);
  const q = draft.trim().toLowerCase().replace(/^#/, "");
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    setHighlight(suggestions[0]?.tag.toLowerCase().startsWith(q) === true && q !== "" ? 0 : -1);
    // Only a new typed text resets the highlight.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [draft]);
  const add = (raw: string) => {
    const tag = normaliseTag(raw);
    setDraft("");
    if (tag !== "" && !tags.some((t) => t.toLowerCase() === tag.toLowerCase())) onAdd(tag);
  };
  const keyDown = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    const picked = highlight >= 0 ? suggestions[highlight]?.tag : undefined;
    if (e.key === "Enter" || (e.key === "Tab" && draft.trim() !== "")) {
      e.preventDefault();
      add(picked ?? draft);
    } else if (e.key === ",") {
      e.preventDefault();
      add(draft);
    } else if (e.key === "ArrowDown") {
      e.preventDefault();
      setHighlight((h) => Math.min(h + 1, suggestions.length - 1));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setHighlight((h) => Math.max(h - 1, -1));
    } else if (e.key === "Backspace" && draft === "" && tags.length > 0) {
      onRemoveLast();
    } else if (e.key === "Escape") {
      e.preventDefault();
      onClose();
    }
  };
  return (
    <span className="tag-input-wrap">
      <input
        ref={ref}
        className="tag-input"
        aria-label="Add a tag"
        placeholder="tag"
        autoFocus
        value={draft}
        onChange={(e) => setDraft(e.currentTarget.value)}
        onKeyDown={keyDown}
        onBlur={() => {
          add(draft);
          onClose();
        }}
      />
      {suggestions.length > 0 ? (
        <ul className="tag-suggestions" role="listbox">
          {suggestions.map((s, i) => (
            <li
              key={s.tag}
              role="option"
              aria-selected={i === highlight}
              onPointerDown={(e) => {
                // Keeps the input open and focused.
                e.preventDefault();
                add(s.tag);
                ref.current?.focus();
              }}
            >
              <span>#{s.tag}</span>
              <span className="tag-count">{s.count}</span>
            </li>
          ))}
        </ul>
      ) : null}
    </span>
  );
}

// ---- add property ---------------------------------------------------------------------------

function AddProperty({ fm, onAdd }: { fm: FrontMatter | null; onAdd: (key: string) => void }) {
  const [open, setOpen] = useState(false);
  const [draft, setDraft] = useState("");
  if (!open) {
    return (
      <button type="button" className="property-add" onClick={() => setOpen(true)}>
        + Add property
      </button>
    );
  }
  const result = draft.trim() === "" ? null : propertyName(draft, fm);
  const finish = (add: boolean) => {
    if (add && result !== null && "key" in result) onAdd(result.key);
    setDraft("");
    setOpen(false);
  };
  return (
    <div className="property-add-row">
      <input
        className="property-input"
        aria-label="Property name"
        placeholder="Property name"
        autoFocus
        value={draft}
        onChange={(e) => setDraft(e.currentTarget.value)}
        onBlur={() => finish(true)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            finish(true);
          } else if (e.key === "Escape") {
            e.preventDefault();
            finish(false);
          }
        }}
      />
      {result !== null && "hint" in result ? <span className="property-hint">{result.hint}</span> : null}
    </div>
  );
}
