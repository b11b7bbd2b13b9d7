// The update store: channel, automatic checks and the last check (stored), the status of the
// running check, download or install (not stored), and the developer panel's simulation.
import { isRecord, type Store, createStore } from "../lib/storage";

export type Channel = "stable" | "beta";

export type UpdateStatus =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "current" }
  | { kind: "downloading"; version: string; received: number; total: number | null }
  | { kind: "ready"; version: string }
  | { kind: "installing"; version: string }
  | { kind: "error"; message: string };

export interface UpdateState {
  channel: Channel;
  auto: boolean;
  lastChecked: number | null;
  status: UpdateStatus;
  simulated: boolean;
}

export interface UpdateInfo {
  version: string;
  current: string;
  date: string | null;
}

export interface Progress {
  received: number;
  total: number | null;
}

/** What the store needs of the page: the program's update commands, the clock and storage. */
export interface UpdateDeps {
  desktop: boolean;
  /** The build names an update manifest and key; without them there is nothing to check. */
  configured: boolean;
  check(channel: Channel): Promise<UpdateInfo | null>;
  download(onProgress: (p: Progress) => void): Promise<unknown>;
  install(): Promise<unknown>;
  now(): number;
  load(): unknown;
  save(value: { channel: Channel; auto: boolean; lastChecked: number | null }): void;
}

export const FIRST_CHECK_MS = 5_000;
export const CHECK_EVERY_MS = 3_600_000;
export const STALE_AFTER_MS = 86_400_000;
export const SIMULATED_VERSION = "9.9.9";
export const SIMULATED_BYTES = 50_331_648;
const SIMULATED_MS = 4_000;
const SIMULATED_STEP_MS = 50;

/** Only a stored "beta", a stored false and a stored number replace the defaults. */
export function parseStored(value: unknown): Pick<UpdateState, "channel" | "auto" | "lastChecked"> {
  const v = isRecord(value) ? value : {};
  return {
    channel: v.channel === "beta" ? "beta" : "stable",
    auto: v.auto !== false,
    lastChecked: typeof v.lastChecked === "number" && Number.isFinite(v.lastChecked) ? v.lastChecked : null,
  };
}

export const busy = (status: UpdateStatus) =>
  status.kind === "checking" || status.kind === "downloading" || status.kind === "installing";

/** The About tab's words for a build without an update manifest and key. */
export const NOT_SET_UP = "This build of Quorvane is not set up for updates, so it never checks for them.";
export const NOT_SET_UP_HOW =
  "Whoever builds or packages Quorvane turns updates on with two build settings: QUORVANE_UPDATE_MANIFEST, the https address of the release manifest latest.json, and QUORVANE_UPDATE_PUBKEY, the minisign public key its packages are signed with.";

/** The status line of the About tab, or "" when there is nothing to say. */
export function statusText(status: UpdateStatus): string {
  switch (status.kind) {
    case "checking":
      return "Checking for updates…";
    case "current":
      return "You're on the latest version.";
    case "downloading": {
      const pct =
        status.total !== null && status.total > 0
          ? ` (${Math.min(100, Math.round((status.received / status.total) * 100))}%)`
          : "";
      return `Downloading Quorvane ${status.version}${pct}…`;
    }
    case "ready":
      return `Quorvane ${status.version} is ready. Click Update in the title bar to restart into it.`;
    case "installing":
      return `Installing Quorvane ${status.version}…`;
    default:
      return "";
  }
}

export interface Updater {
  store: Store<UpdateState>;
  /** False in a build without an update manifest and key: no check is ever made. */
  configured: boolean;
  check(): Promise<void>;
  install(): Promise<void>;
  setChannel(channel: Channel): void;
  setAuto(auto: boolean): void;
  /** Starts the 5 s and hourly checks once; returns their stop. */
  startSchedule(): () => void;
  simulateReady(): void;
  simulateDownload(): void;
  clearSimulation(): void;
}

export function createUpdater(deps: UpdateDeps): Updater {
  const store = createStore<UpdateState>({
    ...parseStored(deps.load()),
    status: { kind: "idle" },
    simulated: false,
  });
  let running: Promise<void> | null = null;
  let scheduled: (() => void) | null = null;
  let simulation: ReturnType<typeof setInterval> | null = null;

  const get = () => store.get();
  const patch = (change: Partial<UpdateState>) => {
    const before = get();
    const next = { ...before, ...change };
    store.set(next);
    if (
      next.channel !== before.channel ||
      next.auto !== before.auto ||
      next.lastChecked !== before.lastChecked
    ) {
      deps.save({ channel: next.channel, auto: next.auto, lastChecked: next.lastChecked });
    }
  };
  const setStatus = (status: UpdateStatus) => patch({ status });

  async function run(): Promise<void> {
    setStatus({ kind: "checking" });
    try {
      const info = await deps.check(get().channel);
      patch({ lastChecked: deps.now() });
      if (info === null) {
        setStatus({ kind: "current" });
        return;
      }
      const version = info.version;
      setStatus({ kind: "downloading", version, received: 0, total: null });
      await deps.download((p) => {
        if (get().status.kind === "downloading")
          setStatus({ kind: "downloading", version, received: p.received, total: p.total ?? null });
      });
      setStatus({ kind: "ready", version });
    } catch (error) {
      setStatus({
        kind: "error",
        message: typeof error === "string" ? error : error instanceof Error ? error.message : String(error),
      });
    }
  }

  const check = (): Promise<void> => {
    const s = get();
    if (
      !deps.desktop ||
      !deps.configured ||
      s.simulated ||
      s.status.kind === "ready" ||
      s.status.kind === "installing"
    )
      return Promise.resolve();
    running ??= run().finally(() => {
      running = null;
    });
    return running;
  };

  const stopSimulation = () => {
    if (simulation !== null) clearInterval(simulation);
    simulation = null;
  };

  return {
    store,
    configured: deps.configured,
    check,
    async install() {
      const s = get();
      if (s.status.kind !== "ready") return;
      if (s.simulated) {
        stopSimulation();
        patch({ status: { kind: "idle" }, simulated: false });
        return;
      }
      setStatus({ kind: "installing", version: s.status.version });
      try {
        await deps.install();
      } catch (error) {
        setStatus({ kind: "error", message: typeof error === "string" ? error : String(error) });
      }
    },
    setChannel(channel) {
      const s = get();
      if (channel === s.channel) return;
      const keep = s.status.kind === "ready" || s.status.kind === "installing";
      patch({ channel, ...(keep ? {} : { status: { kind: "idle" } as UpdateStatus }) });
      if (get().auto) void check();
    },
    setAuto(auto) {
      if (auto === get().auto) return;
      patch({ auto });
      if (auto) void check();
    },
    startSchedule() {
      if (!deps.desktop || !deps.configured) return () => undefined;
      if (scheduled !== null) return scheduled;
      const first = setTimeout(() => {
        if (get().auto) void check();
      }, FIRST_CHECK_MS);
      const hourly = setInterval(() => {
        const s = get();
        if (s.auto && (s.lastChecked === null || deps.now() - s.lastChecked >= STALE_AFTER_MS)) void check();
      }, CHECK_EVERY_MS);
      scheduled = () => {
        clearTimeout(first);
        clearInterval(hourly);
        scheduled = null;
      };
      return scheduled;
    },
    simulateReady() {
      stopSimulation();
      patch({ status: { kind: "ready", version: SIMULATED_VERSION }, simulated: true });
    },
    simulateDownload() {
      stopSimulation();
      const steps = SIMULATED_MS / SIMULATED_STEP_MS;
      let step = 0;
      patch({
        status: { kind: "downloading", version: SIMULATED_VERSION, received: 0, total: SIMULATED_BYTES },
        simulated: true,
      });
      simulation = setInterval(() => {
        step += 1;
        if (step >= steps) {
          stopSimulation();
          setStatus({ kind: "ready", version: SIMULATED_VERSION });
        } else {
          setStatus({
            kind: "downloading",
            version: SIMULATED_VERSION,
            received: Math.round((SIMULATED_BYTES * step) / steps),
            total: SIMULATED_BYTES,
          });
        }
      }, SIMULATED_STEP_MS);
    },
    clearSimulation() {
      if (!get().simulated) return;
      stopSimulation();
      patch({ status: { kind: "idle" }, simulated: false });
    },
  };
}
