import { useEffect, useState, useSyncExternalStore } from "react";
import { FolderOpen, Sprout } from "lucide-react";
import { commands } from "../client/commands";
import type { ObsidianVault } from "../client/types";
import { errorMessage } from "../ui/toasts";
import { WordMark } from "../ui/WordMark";
import { getAppearance, resolvedTheme, subscribeAppearance } from "../styles/appearance";
import { vaultAge } from "./models";
import { userStore } from "./user";
import "./settings.css";

interface Choice {
  path: string;
  name: string;
  detail: string;
  kind: "vault" | "picked" | "fresh";
}

const lastSegment = (path: string) =>
  path
    .replace(/[\\/]+$/, "")
    .split(/[\\/]/)
    .pop() ?? path;

/** The first-run dialog: a welcome, the user's name and where their notes are. */
export function Onboarding() {
  const user = useSyncExternalStore(userStore.subscribe, userStore.get);
  const appearance = useSyncExternalStore(subscribeAppearance, getAppearance);
  const [step, setStep] = useState(0);
  const [name, setName] = useState("");
  const [vaults, setVaults] = useState<ObsidianVault[] | null>(null);
  const [picked, setPicked] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    // A failed lookup counts as no vaults.
    commands.obsidianVaults().then(
      (found) => live && setVaults(found),
      () => live && setVaults([]),
    );
    return () => {
      live = false;
    };
  }, []);

  const choices: Choice[] = [];
  for (const v of vaults ?? []) {
    choices.push({
      path: v.path,
      name: v.name,
      detail: v.last_opened !== null ? `Obsidian · opened ${vaultAge(v.last_opened)}` : "Obsidian",
      kind: "vault",
    });
  }
  if (picked !== null && !choices.some((c) => c.path === picked)) {
    choices.push({ path: picked, name: lastSegment(picked), detail: picked, kind: "picked" });
  }
  if (!choices.some((c) => c.path === user.cortex))
    choices.push({ path: user.cortex, name: "Start fresh", detail: user.cortex, kind: "fresh" });
  const chosen =
    selected ?? (vaults !== null && vaults.length > 0 ? (vaults[0] as ObsidianVault).path : user.cortex);
  const trimmed = name.trim();

  const pick = async () => {
    try {
      const path = await commands.pickFolder();
      if (path === null) return;
      setPicked(path);
      setSelected(path);
    } catch (e) {
      setError(errorMessage(e));
    }
  };

  const finish = async () => {
    if (trimmed === "" || busy) return;
    setBusy(true);
    setError(null);
    try {
      const view = await commands.saveUserName(trimmed);
      if (chosen !== user.cortex) {
        await commands.switchCortex(chosen);
        location.reload();
        return;
      }
      userStore.set({ name: view.user_name, cortex: view.cortex });
    } catch (e) {
      setError(errorMessage(e));
      setBusy(false);
    }
  };

  const hint =
    vaults === null
      ? "Looking for your notes…"
      : vaults.length > 0
        ? "We found your Obsidian vaults. Pick one to bring your notes along."
        : "Where are your notes? Open a folder of Markdown notes, such as an Obsidian vault, or start fresh.";

  return (
    <div className="dialog-backdrop onboarding-backdrop">
      <div
        className="dialog onboarding"
        role="dialog"
        aria-modal="true"
        aria-label="Welcome to Quorvane"
        data-testid="onboarding"
      >
        <div className="onboarding-dots" aria-hidden="true">
          {[0, 1, 2].map((i) => (
            <span key={i} className="onboarding-dot" data-on={i === step ? "" : undefined} />
          ))}
        </div>
        {step === 0 ? (
          <div className="onboarding-step">
            <div className="onboarding-mark">
              <WordMark theme={resolvedTheme(appearance)} />
            </div>
            <p className="onboarding-lead">
              Your notes, and a memory you share with your agents. Everything stays in plain Markdown on this
              computer.
            </p>
            <div className="onboarding-actions">
              <button type="button" className="button button-primary" autoFocus onClick={() => setStep(1)}>
                Get started
              </button>
            </div>
          </div>
        ) : null}
        {step === 1 ? (
          <div className="onboarding-step">
            <h2>What should we call you?</h2>
            <p className="settings-hint">Just a first name is fine. You can change it any time.</p>
            <input
              className="settings-input onboarding-name"
              aria-label="Your name"
              placeholder="Your name"
              maxLength={60}
              autoFocus
              value={name}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && trimmed !== "") setStep(2);
              }}
            />
            <div className="onboarding-actions">
              <button type="button" className="button" onClick={() => setStep(0)}>
                Back
              </button>
              <button
                type="button"
                className="button button-primary"
                disabled={trimmed === ""}
                onClick={() => setStep(2)}
              >
                Continue
              </button>
            </div>
          </div>
        ) : null}
        {step === 2 ? (
          <div className="onboarding-step">
            <h2>Welcome, {trimmed}.</h2>
            <p className="settings-hint" data-testid="onboarding-hint">
              {hint}
            </p>
            <div className="onboarding-choices" role="radiogroup" aria-label="Your notes">
              {choices.map((c) => (
                <button
                  key={`${c.kind}:${c.path}`}
                  type="button"
                  role="radio"
                  aria-checked={c.path === chosen}
                  className="onboarding-choice"
                  onClick={() => setSelected(c.path)}
                >
                  {c.kind === "fresh" ? <Sprout size={16} /> : <FolderOpen size={16} />}
                  <span className="onboarding-choice-text">
                    <span className="onboarding-choice-name">{c.name}</span>
                    <span className="onboarding-choice-detail">{c.detail}</span>
                  </span>
                </button>
              ))}
              <button type="button" className="onboarding-choice onboarding-pick" onClick={() => void pick()}>
                <FolderOpen size={16} />
                <span className="onboarding-choice-text">
                  <span className="onboarding-choice-name">Choose a folder…</span>
                  <span className="onboarding-choice-detail">Any folder of Markdown notes</span>
                </span>
              </button>
            </div>
            <p className="settings-hint">
              Quorvane adds <code>memory/</code>, <code>decisions/</code> and <code>facts/</code> beside your
              notes for your agents, and changes nothing else. Obsidian keeps working on the same files.
            </p>
            {error !== null ? (
              <p className="settings-error" role="alert">
                {error}
              </p>
            ) : null}
            <div className="onboarding-actions">
              <button type="button" className="button" disabled={busy} onClick={() => setStep(1)}>
                Back
              </button>
              <button
                type="button"
                className="button button-primary"
                disabled={busy || trimmed === ""}
                onClick={() => void finish()}
              >
                {busy ? "Opening…" : "Finish"}
              </button>
            </div>
          </div>
        ) : null}
      </div>
    </div>
  );
}
