// Small controls of the settings dialog and the onboarding.
import { useEffect, useState, type ReactNode } from "react";

interface CommitInputProps {
  value: string;
  onCommit: (value: string) => void;
  placeholder?: string;
  type?: "text" | "password";
  label: string;
  /** Shows "" after every commit (the key field). */
  clearOnCommit?: boolean;
  disabled?: boolean;
  /** How a committed value is kept; trimming by default. The field shows the result. */
  clean?: (value: string) => string;
}

/** A text field that commits its cleaned (trimmed) value on Enter or when it loses the focus. */
export function CommitInput({
  value,
  onCommit,
  placeholder,
  type = "text",
  label,
  clearOnCommit,
  disabled,
  clean = (v) => v.trim(),
}: CommitInputProps) {
  const [draft, setDraft] = useState(value);
  useEffect(() => setDraft(value), [value]);
  const commit = () => {
    const trimmed = clean(draft);
    if (clearOnCommit === true) setDraft("");
    else if (trimmed !== draft) setDraft(trimmed);
    onCommit(trimmed);
  };
  return (
    <input
      className="settings-input"
      type={type}
      aria-label={label}
      value={draft}
      placeholder={placeholder}
      disabled={disabled}
      spellCheck={false}
      autoComplete="off"
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          commit();
        }
      }}
    />
  );
}

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="settings-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

export function Row({ label, hint, children }: { label: string; hint?: ReactNode; children: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-label">
        <span>{label}</span>
        {hint !== undefined ? <p className="settings-hint">{hint}</p> : null}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

export function Check({
  label,
  checked,
  onChange,
}: {
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label className="settings-check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

export function Choice<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (value: T) => void;
}) {
  return (
    <div className="settings-choice" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          className="settings-choice-item"
          onClick={() => o.value !== value && onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
