// The note features' place in the app shell: it lends them the shell's note operations and the
// tree, loads the note preferences and shows the template picker.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useShell } from "../ui/shellContext";
import { fuzzyScore, fuzzyWords } from "../palette";
import { Highlighted, PickerDialog, PickerHint } from "../ui/PickerDialog";
import { insertTemplate, newNoteFromTemplate, templatePicker, type TemplatePickerMode } from "./actions";
import { setNotesHost } from "./host";
import { loadNotePrefs, notePrefs, subscribeNotePrefs } from "./prefs";
import { templatesIn, type TemplateEntry } from "./templates";

export function useNotePrefs() {
  return useSyncExternalStore(subscribeNotePrefs, notePrefs);
}

export function NotesHost() {
  const { ops, tree } = useShell();
  const treeRef = useRef(tree);
  treeRef.current = tree;
  useEffect(() => {
    // The preferences load when first needed (a daily note shown, a daily or template command).
    setNotesHost({ open: ops.open, created: ops.created, tree: () => treeRef.current });
    return () => setNotesHost(null);
  }, [ops]);
  const mode = useSyncExternalStore(templatePicker.subscribe, templatePicker.get);
  return mode === null ? null : <TemplatePicker key={mode} mode={mode} onClose={() => templatePicker.set(null)} />;
}

interface Ranked {
  template: TemplateEntry;
  indices: number[];
  score: number;
}

/** The templates matching a query, best first; all of them in tree order without one. */
export function rankTemplates(templates: readonly TemplateEntry[], query: string): Ranked[] {
  const words = fuzzyWords(query);
  if (words.length === 0) return templates.map((template) => ({ template, indices: [], score: 0 }));
  const out: Ranked[] = [];
  for (const template of templates) {
    const m = fuzzyScore(words, template.title);
    if (m !== null) out.push({ template, indices: m.indices, score: m.score });
  }
  return out.sort((a, b) => b.score - a.score);
}

function TemplatePicker({ mode, onClose }: { mode: TemplatePickerMode; onClose: () => void }) {
  const { tree } = useShell();
  const prefs = useNotePrefs();
  useEffect(() => {
    void loadNotePrefs();
  }, []);
  const [query, setQuery] = useState("");
  const templates = useMemo(() => templatesIn(tree, prefs.templatesFolder), [tree, prefs.templatesFolder]);
  const items = useMemo(() => rankTemplates(templates, query), [templates, query]);
  const label = mode === "insert" ? "Insert template" : "New note from template";
  return (
    <PickerDialog
      label={label}
      placeholder={`${label}…`}
      query={query}
      onQuery={setQuery}
      items={items}
      itemKey={(r) => r.template.path}
      renderItem={(r) => (
        <>
          <span className="picker-main">
            <Highlighted text={r.template.title} indices={r.indices} />
          </span>
          <span className="picker-detail">{r.template.folder}</span>
        </>
      )}
      onPick={(r) => {
        onClose();
        if (mode === "insert") void insertTemplate(r.template.path);
        else void newNoteFromTemplate(r.template.path);
      }}
      onClose={onClose}
      emptyText={
        templates.length > 0
          ? "No template matches."
          : `No templates yet. Notes in the ${prefs.templatesFolder}/ folder are templates; Settings › Notes sets which folder.`
      }
      footer={
        <>
          <PickerHint keys="↵">use</PickerHint>
          <PickerHint keys="Esc">close</PickerHint>
        </>
      }
    />
  );
}
