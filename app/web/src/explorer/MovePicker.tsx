// "Move to…": a picker of the folders an entry can move to.
import { useMemo, useState, useSyncExternalStore } from "react";
import { PickerDialog } from "../ui/PickerDialog";
import { movePickerStore } from "./movePicker";
import { displayName, moveChoices, type MoveChoice } from "./tree";

export function MovePicker() {
  const request = useSyncExternalStore(movePickerStore.subscribe, movePickerStore.get);
  if (request === null) return null;
  return <MoveDialog key={request.entry.path} />;
}

function MoveDialog() {
  const request = movePickerStore.get();
  const [query, setQuery] = useState("");
  const choices = useMemo(() => (request === null ? [] : moveChoices(request.tree, request.entry)), [request]);
  if (request === null) return null;
  const needle = query.trim().toLowerCase();
  const items = needle === "" ? choices : choices.filter((c) => c.label.toLowerCase().includes(needle));
  const name = displayName(request.entry);
  const close = () => movePickerStore.set(null);
  return (
    <PickerDialog<MoveChoice>
      label={`Move ${name}`}
      placeholder={`Move “${name}” to…`}
      query={query}
      onQuery={setQuery}
      items={items}
      itemKey={(c) => `${c.path}\u0000${c.label}`}
      renderItem={(c) => <span className="picker-main">{c.label}</span>}
      onPick={(c) => {
        close();
        void request.ops.move(request.entry.path, c.path);
      }}
      onClose={close}
      emptyText="No folder matches."
    />
  );
}
