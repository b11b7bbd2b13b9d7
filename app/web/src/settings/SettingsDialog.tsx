import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { X } from "lucide-react";
import { commands } from "../client/commands";
import type { SettingsView } from "../client/types";
import { explorerLayout, pinFolder, showAssets } from "../explorer";
import { changeSettings, DEFAULT_SETTINGS, graphSettingsStore, type GraphSettings } from "../graph";
import { allCommands, findCommand, keyLabel, subscribeCommands } from "../ui/commandRegistry";
import { errorMessage } from "../ui/toasts";
import { changeAppearance, getAppearance, subscribeAppearance, type ThemeChoice } from "../styles/appearance";
import { TAG_COLOURS } from "../styles/palette";
import { AboutTab } from "../updates";
import { paneButtonsStore } from "../ui/paneButtons";
import { Check, Choice, CommitInput, Row, Section } from "../ui/fields";
import {
  anthropicChoices,
  changedGeneral,
  modelSource,
  PROVIDERS,
  providerOf,
  type GeneralKey,
} from "./models";
import {
  closeSettings,
  parseTab,
  SETTINGS_TABS,
  settingsRequest,
  stepTab,
  storedTab,
  storeTab,
  type SettingsTab,
} from "../ui/settingsStore";
import { NotesTab } from "./NotesTab";
import "./settings.css";

type Models = { names: string[] } | { error: string } | null;

/** The settings dialog, open while the settings request is set. */
export function SettingsHost() {
  const request = useSyncExternalStore(settingsRequest.subscribe, settingsRequest.get);
  if (request === null) return null;
  return (
    <SettingsDialog
      initialTab={request.tab !== undefined ? parseTab(request.tab) : storedTab()}
      key={request.tab ?? ""}
    />
  );
}

function SettingsDialog({ initialTab }: { initialTab: SettingsTab }) {
  const [tab, setTab] = useState<SettingsTab>(initialTab);
  const [view, setView] = useState<SettingsView | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [switching, setSwitching] = useState(false);
  const [models, setModels] = useState<Models>(null);
  const [keySaves, setKeySaves] = useState(0);
  const tabRefs = useRef(new Map<SettingsTab, HTMLButtonElement>());

  useEffect(() => storeTab(initialTab), [initialTab]);

  useEffect(() => {
    let live = true;
    commands.settings().then(
      (v) => live && setView(v),
      (e: unknown) => live && setError(errorMessage(e)),
    );
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      closeSettings();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      live = false;
      window.removeEventListener("keydown", onKey, true);
    };
  }, []);

  // The model list follows the inputs that decide it; a reply to older inputs is dropped.
  const source = view === null ? null : modelSource(view);
  const inputs =
    view === null
      ? ""
      : JSON.stringify([source, view.ollama_url, view.anthropic_key, view.anthropic_workspace_id, keySaves]);
  useEffect(() => {
    setModels(null);
    if (source === null) return;
    let live = true;
    (source === "anthropic" ? commands.anthropicModels() : commands.ollamaModels()).then(
      (names) => live && setModels({ names: Array.isArray(names) ? names : [] }),
      (e: unknown) => live && setModels({ error: errorMessage(e) }),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [inputs]);

  const choose = (next: SettingsTab, focus = false) => {
    setTab(next);
    storeTab(next);
    if (focus) tabRefs.current.get(next)?.focus();
  };

  const run = useCallback(async (call: () => Promise<SettingsView | null>) => {
    try {
      const reply = await call();
      if (reply !== null) setView(reply);
      setError(null);
      return true;
    } catch (e) {
      setError(errorMessage(e));
      return false;
    }
  }, []);

  const save = (key: GeneralKey, value: string) => {
    if (view === null) return;
    const general = changedGeneral(view, key, value);
    if (general !== null) void run(() => commands.saveSettings(general));
  };

  const saveKey = (key: string) => {
    if (key.trim() === "") return;
    void run(() => commands.saveAnthropicKey(key.trim())).then((ok) => ok && setKeySaves((n) => n + 1));
  };

  const forgetKey = () => {
    if (view?.anthropic_key !== "settings") return;
    void run(() => commands.saveAnthropicKey("")).then((ok) => ok && setKeySaves((n) => n + 1));
  };

  const switchTo = async (path: string) => {
    if (view === null || path.trim() === "" || path === view.cortex || switching) return;
    setSwitching(true);
    try {
      await commands.switchCortex(path);
      location.reload();
    } catch (e) {
      setError(errorMessage(e));
      setSwitching(false);
    }
  };

  const change = async () => {
    try {
      const picked = await commands.pickFolder();
      if (picked !== null) await switchTo(picked);
    } catch (e) {
      setError(errorMessage(e));
    }
  };

  const tools: TabTools = { view, save, run, setError };
  let body: ReactNode = null;
  if (tab === "about") body = <AboutTab />;
  else if (tab === "keys") body = <ShortcutsTab />;
  else if (tab === "graph") body = <GraphTab />;
  else if (tab === "notes") body = <NotesTab setError={setError} />;
  else if (view === null) body = error === null ? <p className="settings-hint">Loading…</p> : null;
  else if (tab === "general")
    body = (
      <GeneralTab
        tools={tools}
        view={view}
        switching={switching}
        onSwitch={(p) => void switchTo(p)}
        onChange={() => void change()}
      />
    );
  else if (tab === "memory") body = <MemoryTab tools={tools} view={view} />;
  else if (tab === "answers")
    body = <AnswersTab tools={tools} view={view} models={models} onKey={saveKey} onForgetKey={forgetKey} />;
  else if (tab === "terminal") body = <TerminalTab tools={tools} view={view} />;

  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && closeSettings()}>
      <div
        className="dialog settings-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="Settings"
        data-testid="settings"
      >
        <header className="dialog-header">
          <h2>Settings</h2>
          <button
            type="button"
            className="icon-button"
            aria-label="Close"
            data-tip="Close"
            data-tip-keys="Esc"
            onClick={closeSettings}
          >
            <X size={16} />
          </button>
        </header>
        <div className="settings-body">
          <div
            className="settings-tabs"
            role="tablist"
            aria-orientation="vertical"
            onKeyDown={(e) => {
              if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
              e.preventDefault();
              choose(stepTab(tab, e.key === "ArrowUp" ? -1 : 1), true);
            }}
          >
            {SETTINGS_TABS.map((t) => (
              <button
                key={t.id}
                ref={(el) => {
                  if (el !== null) tabRefs.current.set(t.id, el);
                }}
                type="button"
                role="tab"
                aria-selected={t.id === tab}
                tabIndex={t.id === tab ? 0 : -1}
                className="settings-tab"
                onClick={() => choose(t.id)}
              >
                {t.label}
              </button>
            ))}
          </div>
          <div
            className="settings-content"
            role="tabpanel"
            aria-label={SETTINGS_TABS.find((t) => t.id === tab)?.label}
          >
            {error !== null ? (
              <p className="settings-error" role="alert">
                {error}
              </p>
            ) : null}
            {body}
          </div>
        </div>
      </div>
    </div>
  );
}

interface TabTools {
  view: SettingsView | null;
  save: (key: GeneralKey, value: string) => void;
  run: (call: () => Promise<SettingsView | null>) => Promise<boolean>;
  setError: (error: string | null) => void;
}

const THEMES: readonly { value: ThemeChoice; label: string }[] = [
  { value: "system", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

function GeneralTab({
  tools,
  view,
  switching,
  onSwitch,
  onChange,
}: {
  tools: TabTools;
  view: SettingsView;
  switching: boolean;
  onSwitch: (path: string) => void;
  onChange: () => void;
}) {
  const appearance = useSyncExternalStore(subscribeAppearance, getAppearance);
  const recent = view.recent_cortexes.filter((p) => p !== view.cortex);
  return (
    <>
      <Section title="Appearance">
        <Row label="Theme">
          <Choice
            label="Theme"
            value={appearance.theme}
            options={THEMES}
            onChange={(theme) => changeAppearance({ theme })}
          />
        </Row>
        <Row label="Accent">
          <div className="settings-swatches" role="radiogroup" aria-label="Accent">
            {TAG_COLOURS.map((c) => (
              <button
                key={c.id}
                type="button"
                role="radio"
                aria-checked={appearance.accent === c.id}
                aria-label={c.name}
                data-tip={c.name}
                className="settings-swatch"
                style={{ background: `var(--c-${c.id})` }}
                onClick={() => changeAppearance({ accent: c.id })}
              />
            ))}
          </div>
        </Row>
      </Section>
      <Section title="Cortex">
        <p className="settings-hint">
          The folder of Markdown notes Quorvane opens. A new folder gets the managed folders added.
        </p>
        <div className="settings-cortex">
          <code className="settings-path" data-testid="cortex-path">
            {view.cortex}
          </code>
          <button type="button" className="button" disabled={switching} onClick={onChange}>
            Change…
          </button>
          <button
            type="button"
            className="button"
            onClick={() => void tools.run(() => commands.revealCortex())}
          >
            Show folder
          </button>
        </div>
        {recent.length > 0 ? (
          <div className="settings-recent">
            <span className="settings-label">Recent</span>
            <ul>
              {recent.map((path) => (
                <li key={path}>
                  <button
                    type="button"
                    className="settings-recent-open"
                    data-tip={`Open ${path}`}
                    disabled={switching}
                    onClick={() => onSwitch(path)}
                  >
                    {path}
                  </button>
                  <button
                    type="button"
                    className="icon-button"
                    aria-label="Remove from this list (the folder stays)"
                    data-tip="Remove from this list (the folder stays)"
                    onClick={() => void tools.run(() => commands.forgetCortex(path))}
                  >
                    <X size={13} />
                  </button>
                </li>
              ))}
            </ul>
          </div>
        ) : null}
      </Section>
      <ExplorerSection />
    </>
  );
}

function ExplorerSection() {
  const layout = useSyncExternalStore(explorerLayout.subscribe, explorerLayout.get);
  return (
    <Section title="Explorer">
      <Check label="Show the assets folder" checked={layout.showAssets} onChange={showAssets} />
      <p className="settings-hint">The agents' folders always come first. Pin your own folders under them from a folder's right-click menu.</p>
      {layout.pinned.length > 0 ? (
        <div className="settings-recent">
          <span className="settings-label">Pinned</span>
          <ul>
            {layout.pinned.map((folder) => (
              <li key={folder}>
                <code className="settings-pinned">{folder}</code>
                <button type="button" className="button" onClick={() => pinFolder(folder, false)}>
                  Unpin
                </button>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </Section>
  );
}

function MemoryTab({ tools, view }: { tools: TabTools; view: SettingsView }) {
  const [busy, setBusy] = useState(false);
  const [output, setOutput] = useState<string | null>(null);
  const command = `quorvane-mcp setup claude-code --cortex "${view.cortex}"`;
  const connect = async (remove: boolean) => {
    setBusy(true);
    try {
      setOutput(await commands.connectClaudeCode(remove));
      tools.setError(null);
    } catch (e) {
      tools.setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <Section title="Memory layer">
        <p className="settings-hint">
          Agents keep <code>memory/</code>, <code>decisions/</code> and <code>facts/</code> in this cortex.
          Everything else is yours: agents read it but never change it.
        </p>
      </Section>
      <Section title="Connect agents">
        <p className="settings-hint">
          Claude Code gets this cortex as its memory in every project: a briefing when a session starts, a
          reminder to save what it learned after it edits files, and the <code>/quorvane-save</code> command.
        </p>
        <div className="settings-buttons">
          <button
            type="button"
            className="button button-primary"
            disabled={busy}
            onClick={() => void connect(false)}
          >
            {busy ? "Connecting…" : "Connect Claude Code"}
          </button>
          <button type="button" className="button" disabled={busy} onClick={() => void connect(true)}>
            Disconnect
          </button>
        </div>
        {output !== null ? <pre className="settings-output">{output}</pre> : null}
        <p className="settings-hint">
          Or run it in a terminal (add <code>--scope local</code> for one project only):
        </p>
        <div className="settings-command">
          <code>{command}</code>
          <button
            type="button"
            className="button"
            onClick={() => void navigator.clipboard?.writeText(command).catch(() => undefined)}
          >
            Copy
          </button>
        </div>
      </Section>
    </>
  );
}

const KEY_PLACEHOLDER: Record<SettingsView["anthropic_key"], string> = {
  settings: "Saved. Paste a new key to replace it",
  env: "Using ANTHROPIC_API_KEY",
  none: "sk-ant-api03-…",
};

function AnswersTab({
  tools,
  view,
  models,
  onKey,
  onForgetKey,
}: {
  tools: TabTools;
  view: SettingsView;
  models: Models;
  onKey: (key: string) => void;
  onForgetKey: () => void;
}) {
  const provider = providerOf(view.answer_provider);
  const fetched = models !== null && "names" in models ? models.names : [];
  const modelError = models !== null && "error" in models ? models.error : null;
  return (
    <Section title="Answers">
      <p className="settings-hint">
        A model answers what you ask in the Ask bar: it searches and reads your notes as it needs, then
        answers with the notes it used as sources.
      </p>
      <Row label="Written by">
        <Choice
          label="Written by"
          value={provider}
          options={PROVIDERS}
          onChange={(p) => tools.save("answer_provider", p)}
        />
      </Row>
      {provider === "ollama" ? (
        <>
          <p className="settings-hint">
            A local Ollama model keeps everything on this computer. Models that can use tools look further
            through your notes.
          </p>
          <Row label="Model">
            <select
              className="settings-select"
              aria-label="Model"
              value={view.ollama_model}
              onChange={(e) => tools.save("ollama_model", e.target.value)}
            >
              <option value="">None (only find notes)</option>
              {view.ollama_model !== "" && !fetched.includes(view.ollama_model) ? (
                <option value={view.ollama_model}>{view.ollama_model}</option>
              ) : null}
              {fetched.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </select>
          </Row>
          {modelError !== null ? <p className="settings-error-inline">{modelError}</p> : null}
          {models !== null && "names" in models && models.names.length === 0 ? (
            <p className="settings-hint">
              Ollama has no models yet. Get one in a terminal, e.g. <code>ollama pull llama3.2</code>.
            </p>
          ) : null}
          <Row label="Ollama address">
            <CommitInput
              label="Ollama address"
              value={view.ollama_url}
              placeholder={view.default_ollama_url}
              onCommit={(v) => tools.save("ollama_url", v)}
            />
          </Row>
        </>
      ) : null}
      {provider === "claude_code" ? (
        <>
          <p className="settings-hint">
            Claude Code answers with your own Claude login. It reads your notes through the memory server and
            changes nothing; the question and the notes it reads go to Anthropic.
          </p>
          <Row label="Command">
            <CommitInput
              label="Command"
              value={view.claude_code_command}
              placeholder="claude"
              onCommit={(v) => tools.save("claude_code_command", v)}
            />
          </Row>
          {!view.claude_code_found ? (
            <p className="settings-hint settings-warn">
              Claude Code wasn't found. Install it, or give the command with its full path. Until then the Ask
              bar only finds notes.
            </p>
          ) : null}
          <Row label="Model">
            <CommitInput
              label="Claude Code model"
              value={view.claude_code_model}
              placeholder="Claude Code's default, or e.g. sonnet"
              onCommit={(v) => tools.save("claude_code_model", v)}
            />
          </Row>
        </>
      ) : null}
      {provider === "anthropic" ? (
        <>
          <p className="settings-hint">
            Claude answers through the Anthropic API, billed to your key. The question and the notes it reads
            are sent to Anthropic.
          </p>
          <Row label="API key">
            <CommitInput
              label="API key"
              type="password"
              value=""
              clearOnCommit
              placeholder={KEY_PLACEHOLDER[view.anthropic_key]}
              onCommit={onKey}
            />
          </Row>
          {view.anthropic_key === "none" ? (
            <p className="settings-hint">
              Paste a key and press Enter. Until then the Ask bar only finds notes.
            </p>
          ) : null}
          {view.anthropic_key === "settings" ? (
            <p className="settings-hint">
              The key is kept in this app's settings file.{" "}
              <button type="button" className="link-button" onClick={onForgetKey}>
                Forget it
              </button>
            </p>
          ) : null}
          <Row label="Workspace ID">
            <CommitInput
              label="Workspace ID"
              value={view.anthropic_workspace_id}
              placeholder="Only for keys not scoped to a workspace"
              onCommit={(v) => tools.save("anthropic_workspace_id", v)}
            />
          </Row>
          <Row label="Model">
            <select
              className="settings-select"
              aria-label="Model"
              value={view.anthropic_model === view.default_anthropic_model ? "" : view.anthropic_model}
              onChange={(e) => tools.save("anthropic_model", e.target.value)}
            >
              {anthropicChoices(view, fetched).map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </select>
          </Row>
          {modelError !== null ? <p className="settings-error-inline">{modelError}</p> : null}
        </>
      ) : null}
    </Section>
  );
}

function GraphTab() {
  const s = useSyncExternalStore(graphSettingsStore.subscribe, graphSettingsStore.get);
  const set = (change: Partial<GraphSettings>) => changeSettings(change);
  return (
    <>
      <Section title="View">
        <Row label="Graph">
          <Choice
            label="Graph"
            value={s.view}
            options={[
              { value: "2d", label: "2D" },
              { value: "3d", label: "3D" },
            ]}
            onChange={(v) => set({ view: v })}
          />
        </Row>
        {s.view === "3d" ? (
          <Check
            label="Orbit slowly when idle"
            checked={s.idleOrbit}
            onChange={(idleOrbit) => set({ idleOrbit })}
          />
        ) : null}
        <Check
          label="Animate notes growing in"
          checked={s.animate}
          onChange={(animate) => set({ animate })}
        />
      </Section>
      <Section title="Layout and color">
        <Row label="Color by">
          <Choice
            label="Color by"
            value={s.colorBy}
            options={[
              { value: "none", label: "None" },
              { value: "type", label: "Type" },
              { value: "tag", label: "Tag" },
            ]}
            onChange={(colorBy) => set({ colorBy })}
          />
        </Row>
        <Row label="Group by">
          <Choice
            label="Group by"
            value={s.groupBy}
            options={[
              { value: "none", label: "None" },
              { value: "type", label: "Type" },
              { value: "tag", label: "Tag" },
              { value: "auto", label: "Auto" },
            ]}
            onChange={(groupBy) => set({ groupBy })}
          />
        </Row>
        <Check
          label="Hide notes with no links"
          checked={s.hideOrphans}
          onChange={(hideOrphans) => set({ hideOrphans })}
        />
        <p className="settings-hint">
          Colors per type and tag, and which ones to hide, are in the graph's own settings at its top right.
        </p>
        <button type="button" className="button" onClick={() => set(structuredClone(DEFAULT_SETTINGS))}>
          Reset the graph
        </button>
      </Section>
    </>
  );
}

function TerminalTab({ tools, view }: { tools: TabTools; view: SettingsView }) {
  const buttons = useSyncExternalStore(paneButtonsStore.subscribe, paneButtonsStore.get);
  return (
    <>
      <Section title="Terminal">
        <Row
          label="Shell"
          hint={`Leave empty for ${view.default_shell.name}. Applies to terminals opened from now on.`}
        >
          <CommitInput
            label="Shell"
            value={view.shell}
            placeholder={view.default_shell.program}
            onCommit={(v) => tools.save("shell", v)}
          />
        </Row>
        <Row
          label="The Claude button runs"
          hint="What the Claude button in a pane's tab bar types into its new terminal."
        >
          <CommitInput
            label="The Claude button runs"
            value={view.agent_command}
            placeholder="claude"
            onCommit={(v) => tools.save("agent_command", v)}
          />
        </Row>
      </Section>
      <Section title="Tab bar buttons">
        <Check
          label="Open a terminal"
          checked={buttons.terminal}
          onChange={(terminal) => paneButtonsStore.set({ ...buttons, terminal })}
        />
        <Check
          label="Open Claude Code"
          checked={buttons.claude}
          onChange={(claude) => paneButtonsStore.set({ ...buttons, claude })}
        />
        <p className="settings-hint">
          Shown at the right of each pane's tabs and in empty panes. Ctrl+` opens a terminal either way.
        </p>
      </Section>
    </>
  );
}

function ShortcutsTab() {
  const list = useSyncExternalStore(subscribeCommands, allCommands);
  const groups = new Map<string, { title: string; keys: string }[]>();
  for (const command of list) {
    const keys = keyLabel(command);
    if (keys === "") continue;
    const group = groups.get(command.category) ?? [];
    groups.set(command.category, group);
    group.push({ title: command.title, keys });
  }
  const palette = findCommand("app.palette");
  return (
    <Section title="Keyboard shortcuts">
      <p className="settings-hint">
        Every command is also in the command palette,{" "}
        <kbd>{palette !== undefined ? keyLabel(palette) : "Ctrl+Shift+P"}</kbd>, with or without a shortcut.
      </p>
      {[...groups].map(([category, items]) => (
        <div key={category} className="settings-keys">
          <h4>{category}</h4>
          <ul>
            {items.map((item) => (
              <li key={`${item.title}${item.keys}`}>
                <span>{item.title}</span>
                <kbd>{item.keys}</kbd>
              </li>
            ))}
          </ul>
        </div>
      ))}
    </Section>
  );
}
