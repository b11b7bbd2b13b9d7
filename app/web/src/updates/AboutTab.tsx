import { useEffect, useState, useSyncExternalStore } from "react";
import { desktopMode } from "../client/bridge";
import { closeSettings } from "../ui/settingsStore";
import { Check, Choice, Row, Section } from "../ui/fields";
import { updater } from "./page";
import { CHANGELOG_URL } from "./releaseNotes";
import { busy, NOT_SET_UP, NOT_SET_UP_HOW, statusText, type Channel } from "./updates";
import { currentVersion, showWhatsNew } from "./whatsNew";

const CHANNELS: readonly { value: Channel; label: string }[] = [
  { value: "stable", label: "Stable" },
  { value: "beta", label: "Beta" },
];

const when = (ms: number) =>
  new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });

/** The About tab of the settings: version, What's new and the update settings. */
export function AboutTab() {
  const [version, setVersion] = useState<string | null>(null);
  const state = useSyncExternalStore(updater.store.subscribe, updater.store.get);
  useEffect(() => {
    let live = true;
    void currentVersion().then((v) => live && setVersion(v));
    return () => {
      live = false;
    };
  }, []);
  const status = !desktopMode
    ? "Updates need the Quorvane desktop app."
    : updater.configured
      ? statusText(state.status)
      : NOT_SET_UP;
  return (
    <>
      <Section title="About">
        <p className="about-version" data-testid="about-version">
          Quorvane {version ?? ""}
        </p>
        {status !== "" ? (
          <p className="settings-hint" data-testid="update-status">
            {status}
          </p>
        ) : null}
        <div className="settings-buttons">
          <button
            type="button"
            className="button"
            onClick={() => {
              closeSettings();
              void showWhatsNew();
            }}
          >
            What's new
          </button>
          <a className="button" href={CHANGELOG_URL} target="_blank" rel="noreferrer">
            Full changelog
          </a>
        </div>
      </Section>
      {desktopMode && !updater.configured ? (
        <Section title="Updates">
          <p className="settings-hint" data-testid="updates-not-set-up">
            {NOT_SET_UP_HOW}
          </p>
          <div className="settings-buttons">
            <button type="button" className="button" disabled>
              Check now
            </button>
            <span className="settings-hint">Not set up for updates</span>
          </div>
        </Section>
      ) : null}
      {desktopMode && updater.configured ? (
        <Section title="Updates">
          <Row
            label="Channel"
            hint="Beta gets new versions first. Going back to Stable never downgrades: you stay on the beta until Stable catches up."
          >
            <Choice
              label="Channel"
              value={state.channel}
              options={CHANNELS}
              onChange={(c) => updater.setChannel(c)}
            />
          </Row>
          <Check
            label="Automatically check for updates"
            checked={state.auto}
            onChange={(on) => updater.setAuto(on)}
          />
          <p className="settings-hint">
            Updates download in the background. The Update button in the title bar installs one when you
            choose, and restarts Quorvane.
          </p>
          <div className="settings-buttons">
            <button
              type="button"
              className="button"
              disabled={busy(state.status)}
              onClick={() => void updater.check()}
            >
              Check now
            </button>
            <span className="settings-hint" data-testid="last-checked">
              {state.lastChecked !== null ? `Last checked ${when(state.lastChecked)}` : "Not checked yet"}
            </span>
          </div>
          {state.status.kind === "error" ? (
            <p className="settings-error-inline" role="alert">
              Couldn't check for updates: {state.status.message}
            </p>
          ) : null}
        </Section>
      ) : null}
    </>
  );
}
