// The developer panel, its "DEV" button, its command and the performance overlay. Loaded only
// when the developer flag was set at page load.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { X } from "lucide-react";
import { commands } from "../client/commands";
import { graphAt, revisionStore } from "../client/revision";
import type { Graph } from "../client/types";
import {
  devStateStore,
  mergeSynthetic,
  syntheticStore,
  type DevState,
  type GraphMode,
  type Layers,
} from "../graph";
import { sendGraphSignal } from "../graph";
import { registerCommands } from "../ui/commandRegistry";
import { currentNoteStore } from "../ui/currentNote";
import { SIMULATE_EVENT } from "../ui/modelDownload";
import { removeKey, STORAGE_KEYS } from "../lib/storage";
import { useShell } from "../ui/shellContext";
import { errorMessage } from "../ui/toasts";
import { userStore } from "../settings";
import { updater } from "../updates";
import { lastSeenStore, resetLastSeen, showWhatsNew } from "../updates";
import { addSampleChats, ageChat, makeDailyMonthHere } from "./makers";
import { makeEmbedTree } from "./embedTree";
import { PerfOverlay } from "./PerfOverlay";
import { addSynthetic, removeSynthetic, simulatedTrace } from "./synthetic";
import { timingsStore, timingText } from "../ui/timings";
import "./dev.css";

const setDev = (change: Partial<DevState>) => devStateStore.set({ ...devStateStore.get(), ...change });
const toggleOpen = () => setDev({ open: !devStateStore.get().open });

export const LAYOUT_KEYS = [STORAGE_KEYS.layout2d, STORAGE_KEYS.layout3d, STORAGE_KEYS.layoutD3] as const;

/** The cortex graph of the current revision, or an empty one while it loads. */
async function cortexGraph(): Promise<Graph> {
  try {
    const graph = await graphAt(revisionStore.get());
    return Array.isArray(graph?.nodes) && Array.isArray(graph.edges) ? graph : { nodes: [], edges: [] };
  } catch {
    return { nodes: [], edges: [] };
  }
}

export default function DevRoot() {
  const dev = useSyncExternalStore(devStateStore.subscribe, devStateStore.get);
  useEffect(
    () =>
      registerCommands([
        {
          id: "dev.panel",
          title: dev.open ? "Close the developer panel" : "Open the developer panel",
          category: "Developer",
          keys: { key: "d", ctrl: true, shift: true },
          run: toggleOpen,
        },
      ]),
    [dev.open],
  );
  return (
    <>
      {dev.open ? (
        <DevPanel dev={dev} />
      ) : (
        <button
          type="button"
          className="dev-button"
          data-tip="Developer panel"
          data-tip-keys="Ctrl+Shift+D"
          onClick={toggleOpen}
        >
          DEV
        </button>
      )}
      {dev.perf ? <PerfOverlay layers={dev.layers} /> : null}
    </>
  );
}

interface NumberFieldProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  onChange: (value: number) => void;
  onEnter?: () => void;
}

/** Takes any typed number, clamps it to its range, and shows the current value again on blur. */
function NumberField({ label, value, min, max, step = 1, onChange, onEnter }: NumberFieldProps) {
  const [draft, setDraft] = useState(String(value));
  useEffect(() => setDraft(String(value)), [value]);
  const commit = (text: string) => {
    const n = Number(text);
    if (text.trim() === "" || !Number.isFinite(n)) return;
    onChange(Math.min(max, Math.max(min, n)));
  };
  return (
    <label className="dev-number">
      <span>{label}</span>
      <input
        type="number"
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={draft}
        onChange={(e) => {
          setDraft(e.target.value);
          commit(e.target.value);
        }}
        onBlur={() => setDraft(String(value))}
        onKeyDown={(e) => {
          if (e.key === "Enter") onEnter?.();
        }}
      />
    </label>
  );
}

function Toggle({ label, on, onChange }: { label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="dev-toggle">
      <input type="checkbox" checked={on} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

function Block({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="dev-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

const MODES: readonly [GraphMode, string][] = [
  ["webgl", "WebGL"],
  ["d3", "D3"],
  ["split", "Side by side"],
];

const LAYER_LABELS: readonly [keyof Layers, string][] = [
  ["nodes", "Nodes"],
  ["links", "Links"],
  ["labels", "Labels"],
  ["effects", "Spark, ripples and bloom"],
];

const thousands = (n: number) => (n >= 1000 ? `${n / 1000}k` : String(n));

function DevPanel({ dev }: { dev: DevState }) {
  const synthetic = useSyncExternalStore(syntheticStore.subscribe, syntheticStore.get);
  const timings = useSyncExternalStore(timingsStore.subscribe, timingsStore.get);
  const updates = useSyncExternalStore(updater.store.subscribe, updater.store.get);
  const lastSeen = useSyncExternalStore(lastSeenStore.subscribe, lastSeenStore.get);
  const [real, setReal] = useState<{ nodes: number; edges: number }>({ nodes: 0, edges: 0 });
  const [target, setTarget] = useState(0);
  const [linksEach, setLinksEach] = useState(1.5);
  const [linkReal, setLinkReal] = useState(true);
  const [batch, setBatch] = useState(10);
  const [every, setEvery] = useState(250);
  const [upTo, setUpTo] = useState(2000);
  const [streaming, setStreaming] = useState(false);
  const [since, setSince] = useState("0.1.0");
  const [report, setReport] = useState<string | null>(null);
  const stream = useRef<ReturnType<typeof setInterval> | null>(null);
  const { ops } = useShell();

  useEffect(() => {
    let live = true;
    const read = () =>
      void cortexGraph().then((g) => {
        if (live) setReal({ nodes: g.nodes.length, edges: g.edges.length });
      });
    read();
    const timer = setInterval(read, 1000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  const stopStream = () => {
    if (stream.current !== null) clearInterval(stream.current);
    stream.current = null;
    setStreaming(false);
  };
  useEffect(() => stopStream, []);

  const add = async (n: number) => {
    const g = await cortexGraph();
    syntheticStore.set(addSynthetic(syntheticStore.get(), g, n, linksEach, linkReal));
  };
  const applyTarget = () => {
    const have = syntheticStore.get().nodes.length;
    if (target > have) void add(target - have);
    else if (target < have) syntheticStore.set(removeSynthetic(syntheticStore.get(), have - target));
  };
  const clear = () => {
    stopStream();
    syntheticStore.set({ nodes: [], edges: [] });
  };
  const startStream = () => {
    stopStream();
    let added = 0;
    setStreaming(true);
    stream.current = setInterval(() => {
      const n = Math.min(batch, upTo - added);
      if (n <= 0) {
        stopStream();
        return;
      }
      added += n;
      void add(n);
    }, every);
  };

  const ask = async (steps: number) => {
    const graph = mergeSynthetic(await cortexGraph(), syntheticStore.get());
    sendGraphSignal({ kind: "answer", trace: simulatedTrace(graph, steps), extend: false });
  };
  const randomNode = async () => {
    const nodes = mergeSynthetic(await cortexGraph(), syntheticStore.get()).nodes;
    return nodes.length === 0 ? null : nodes[Math.floor(Math.random() * nodes.length)];
  };
  const make = async (work: () => Promise<string>) => {
    setReport(null);
    try {
      setReport(await work());
    } catch (e) {
      setReport(`Couldn't: ${errorMessage(e)}`);
    }
    await ops.reload();
  };
  const chats = (work: () => Promise<void>) => {
    setReport(null);
    work().catch((e: unknown) => setReport(`Couldn't: ${errorMessage(e)}`));
  };

  return (
    <aside className="dev-panel" aria-label="Developer panel" data-testid="dev-panel">
      <header className="dev-header">
        <h2>Developer</h2>
        <button
          type="button"
          className="icon-button"
          aria-label="Close the developer panel"
          data-tip="Close"
          data-tip-keys="Ctrl+Shift+D"
          onClick={toggleOpen}
        >
          <X size={14} />
        </button>
      </header>
      <div className="dev-scroll">
        <Block title="Graph renderer">
          <div className="dev-row">
            {MODES.map(([mode, label]) => (
              <button
                key={mode}
                type="button"
                className="dev-chip"
                aria-pressed={dev.graphMode === mode}
                onClick={() => setDev({ graphMode: mode })}
              >
                {label}
              </button>
            ))}
          </div>
          <p className="dev-note">Side by side applies to the full graph; the sidebar keeps WebGL.</p>
        </Block>
        <Block title="Draw">
          <div className="dev-row">
            <button
              type="button"
              className="dev-chip"
              onClick={() => setDev({ layers: { nodes: true, links: true, labels: true, effects: true } })}
            >
              Show all
            </button>
            <button
              type="button"
              className="dev-chip"
              onClick={() =>
                setDev({ layers: { nodes: false, links: false, labels: false, effects: false } })
              }
            >
              Hide all
            </button>
          </div>
          {LAYER_LABELS.map(([key, label]) => (
            <Toggle
              key={key}
              label={label}
              on={dev.layers[key]}
              onChange={(on) => setDev({ layers: { ...dev.layers, [key]: on } })}
            />
          ))}
          <p className="dev-note">
            Hidden parts aren't drawn at all, in every graph, so the frame rate shows what each costs.
          </p>
        </Block>
        <Block title="WebGL rendering">
          <Toggle
            label="Lower resolution while moving"
            on={dev.webgl.motionRes}
            onChange={(motionRes) => setDev({ webgl: { ...dev.webgl, motionRes } })}
          />
          <Toggle
            label="Bloom pass (the old glow)"
            on={dev.webgl.bloom}
            onChange={(bloom) => setDev({ webgl: { ...dev.webgl, bloom } })}
          />
          <p className="dev-note">
            {window.devicePixelRatio.toFixed(2)} device px per CSS px. Lower resolution only helps above 1.
          </p>
        </Block>
        <Block title="Stress test">
          <p className="dev-note" data-testid="dev-counts">
            Cortex: {real.nodes} notes, {real.edges} links · Synthetic: {synthetic.nodes.length} notes,{" "}
            {synthetic.edges.length} links
          </p>
          <div className="dev-row">
            <NumberField
              label="Synthetic notes"
              value={target}
              min={0}
              max={50_000}
              onChange={setTarget}
              onEnter={applyTarget}
            />
            <NumberField
              label="Links each"
              value={linksEach}
              min={0}
              max={10}
              step={0.5}
              onChange={setLinksEach}
            />
          </div>
          <Toggle label="Link some to my notes" on={linkReal} onChange={setLinkReal} />
          <div className="dev-row">
            <button
              type="button"
              className="dev-chip"
              data-tip="Adds or removes synthetic notes to reach this many"
              onClick={applyTarget}
            >
              Apply
            </button>
            {[100, 1000, 5000, 10_000].map((n) => (
              <button key={n} type="button" className="dev-chip" onClick={() => void add(n)}>
                +{thousands(n)}
              </button>
            ))}
            <button
              type="button"
              className="dev-chip"
              onClick={() =>
                syntheticStore.set(
                  removeSynthetic(syntheticStore.get(), Math.floor(syntheticStore.get().nodes.length / 10)),
                )
              }
            >
              Remove 10%
            </button>
            <button type="button" className="dev-chip" onClick={clear}>
              Clear synthetic
            </button>
          </div>
          <h4>Arriving over time</h4>
          <div className="dev-row">
            <NumberField label="Batch" value={batch} min={1} max={1000} onChange={setBatch} />
            <NumberField label="Every ms" value={every} min={16} max={10_000} onChange={setEvery} />
            <NumberField label="Up to" value={upTo} min={1} max={50_000} onChange={setUpTo} />
            <button type="button" className="dev-chip" onClick={streaming ? stopStream : startStream}>
              {streaming ? "Stop" : "Start stream"}
            </button>
          </div>
        </Block>
        <Block title="Navigation">
          <p className="dev-note" data-testid="dev-timings">
            Quick switcher {timingText(timings.switcher, "notes ranked")}
            <br />
            Search pane {timingText(timings.search, "results")}
          </p>
          <p className="dev-note">The switcher's target is 50 ms at 10,000 notes.</p>
        </Block>
        <Block title="Interactions">
          <div className="dev-row">
            <button type="button" className="dev-chip" onClick={() => void ask(10)}>
              Simulate ask
            </button>
            <button type="button" className="dev-chip" onClick={() => void ask(40)}>
              Big ask
            </button>
            <button type="button" className="dev-chip" onClick={() => sendGraphSignal({ kind: "clear" })}>
              Clear ask
            </button>
            <button
              type="button"
              className="dev-chip"
              onClick={() => void randomNode().then((n) => n && currentNoteStore.set(n.path))}
            >
              Open random
            </button>
            <button
              type="button"
              className="dev-chip"
              onClick={() =>
                void randomNode().then((n) => n && sendGraphSignal({ kind: "highlight", id: n.id }))
              }
            >
              Highlight random
            </button>
          </div>
        </Block>
        <Block title="Notes">
          <div className="dev-row">
            <button
              type="button"
              className="dev-chip"
              onClick={() =>
                void make(async () => {
                  const n = await makeDailyMonthHere();
                  return `Made ${n} daily ${n === 1 ? "note." : "notes."}`;
                })
              }
            >
              Make a month of daily notes
            </button>
            <button
              type="button"
              className="dev-chip"
              onClick={() => void make(async () => `Made ${await makeEmbedTree()} and the notes it embeds.`)}
            >
              Make an embed tree
            </button>
          </div>
          {report !== null ? (
            <p className="dev-note" data-testid="dev-report">
              {report}
            </p>
          ) : null}
        </Block>
        <Block title="Chats">
          <div className="dev-row">
            <button
              type="button"
              className="dev-chip"
              onClick={() => chats(ageChat)}
            >
              Age this chat 2 h
            </button>
            <button
              type="button"
              className="dev-chip"
              onClick={() => chats(() => addSampleChats())}
            >
              Add 12 sample chats
            </button>
            <button
              type="button"
              className="dev-chip"
              onClick={() => void commands.revealPath(".quorvane/chats").catch(() => undefined)}
            >
              Open chats folder
            </button>
          </div>
        </Block>
        <Block title="First run">
          <div className="dev-row">
            <button
              type="button"
              className="dev-chip"
              onClick={() => userStore.set({ ...userStore.get(), name: "" })}
            >
              Show onboarding
            </button>
            <button
              type="button"
              className="dev-chip"
              onClick={() =>
                void commands.saveUserName("").then(
                  (view) => userStore.set({ name: view.user_name, cortex: view.cortex }),
                  (e: unknown) => setReport(`Couldn't: ${errorMessage(e)}`),
                )
              }
            >
              Forget my name
            </button>
          </div>
        </Block>
        <Block title="Updates">
          <div className="dev-row">
            <button type="button" className="dev-chip" onClick={() => updater.simulateReady()}>
              Simulate update available
            </button>
            <button type="button" className="dev-chip" onClick={() => updater.simulateDownload()}>
              Simulate download
            </button>
            <button
              type="button"
              className="dev-chip"
              disabled={!updates.simulated}
              onClick={() => updater.clearSimulation()}
            >
              Clear
            </button>
            <button
              type="button"
              className="dev-chip"
              onClick={() => window.dispatchEvent(new Event(SIMULATE_EVENT))}
            >
              Simulate search model download
            </button>
          </div>
          <div className="dev-row">
            <label className="dev-number">
              <span>What's new since</span>
              <input aria-label="What's new since" value={since} onChange={(e) => setSince(e.target.value)} />
            </label>
            <button type="button" className="dev-chip" onClick={() => void showWhatsNew(since)}>
              Show What's new
            </button>
            <button type="button" className="dev-chip" onClick={resetLastSeen}>
              Reset last-seen version
            </button>
          </div>
          <p className="dev-note">
            Last seen: {lastSeen ?? "none"}. Clicking a simulated Update just clears it.
          </p>
        </Block>
        <Block title="Diagnostics">
          <Toggle label="Performance overlay" on={dev.perf} onChange={(perf) => setDev({ perf })} />
          <div className="dev-row">
            <button type="button" className="dev-chip" onClick={() => LAYOUT_KEYS.forEach(removeKey)}>
              Forget saved layouts
            </button>
            <button type="button" className="dev-chip" onClick={() => location.reload()}>
              Reload
            </button>
          </div>
        </Block>
      </div>
    </aside>
  );
}
