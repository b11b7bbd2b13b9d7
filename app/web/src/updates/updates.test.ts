import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { RELEASE_NOTES } from "./releaseNotes";
import { codeSpans, entryText } from "./text";
import { createUpdater, parseStored, statusText, type UpdateDeps } from "./updates";
import { compareVersions } from "./version";
import { notesToShow, previousVersion } from "./whatsNew";

describe("version order", () => {
  test.each([
    ["1.2.0-beta.10", "1.2.0-beta.9", 1],
    ["1.2.0-beta.10", "1.2.0", -1],
    ["v1.2", "1.2.0", 0],
    ["0.10.0", "0.9.9", 1],
    ["1.2.0-alpha", "1.2.0-beta", -1],
    ["1.2.0-beta", "1.2.0-beta", 0],
    ["1.x.0", "1.0.0", 0],
  ])("%s against %s is %i", (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
    expect(compareVersions(b, a)).toBe(-order || 0);
  });
});

describe("release notes", () => {
  test("four versions with their dates and entry counts", () => {
    expect(
      RELEASE_NOTES.map((n) => [n.version, n.date, n.features.length, n.fixes.length, n.perf.length]),
    ).toEqual([
      ["0.3.1", "2026-10-20", 0, 0, 0],
      ["0.3.0", "2026-10-20", 9, 3, 0],
      ["0.2.0", "2026-10-14", 1, 0, 0],
      ["0.1.0", "2026-10-14", 10, 0, 0],
    ]);
  });

  test("which notes show", () => {
    expect(notesToShow("0.2.0", "0.3.1").map((n) => n.version)).toEqual(["0.3.0"]);
    expect(notesToShow("0.3.1", "0.3.1")).toEqual([]);
    expect(notesToShow(null, "0.2.0").map((n) => n.version)).toEqual(["0.2.0", "0.1.0"]);
    expect(previousVersion("0.3.1")).toBe("0.3.0");
    expect(previousVersion("0.1.0")).toBeNull();
  });

  test("entry texts: a capital first letter unless the first word is a name; backticks as code", () => {
    expect(entryText("notes move")).toBe("Notes move");
    expect(entryText("memory_append keeps")).toBe("memory_append keeps");
    expect(entryText("`quorvane-mcp` serves")).toBe("`quorvane-mcp` serves");
    expect(codeSpans("run `a` and `b`")).toEqual([
      { code: false, text: "run " },
      { code: true, text: "a" },
      { code: false, text: " and " },
      { code: true, text: "b" },
    ]);
    expect(codeSpans("one ` tick")).toEqual([{ code: false, text: "one ` tick" }]);
  });
});

describe("update store", () => {
  let saved: unknown[];
  let now: number;
  const deps = (change: Partial<UpdateDeps> = {}): UpdateDeps => ({
    desktop: true,
    configured: true,
    check: vi.fn(() => Promise.resolve(null)),
    download: vi.fn(() => Promise.resolve(null)),
    install: vi.fn(() => Promise.resolve(null)),
    now: () => now,
    load: () => undefined,
    save: (v) => saved.push(v),
    ...change,
  });

  beforeEach(() => {
    vi.useFakeTimers();
    saved = [];
    now = 1_000_000_000;
  });
  afterEach(() => vi.useRealTimers());

  test("stored values: only beta, false and a number replace the defaults", () => {
    expect(parseStored({ channel: "nightly", auto: "no", lastChecked: "5" })).toEqual({
      channel: "stable",
      auto: true,
      lastChecked: null,
    });
    expect(parseStored({ channel: "beta", auto: false, lastChecked: 5 })).toEqual({
      channel: "beta",
      auto: false,
      lastChecked: 5,
    });
  });

  test("nothing newer: lastChecked stored and the latest version; a failure keeps lastChecked", async () => {
    const check = vi.fn().mockResolvedValueOnce(null).mockRejectedValueOnce("network down");
    const u = createUpdater(deps({ check }));
    await u.check();
    expect(u.store.get().lastChecked).toBe(now);
    expect(statusText(u.store.get().status)).toBe("You're on the latest version.");
    expect(saved.at(-1)).toEqual({ channel: "stable", auto: true, lastChecked: now });
    const first = now;
    now += 5000;
    await u.check();
    expect(u.store.get().lastChecked).toBe(first);
    expect(u.store.get().status).toEqual({ kind: "error", message: "network down" });
  });

  test("check and download are one shared operation with progress, then ready; a channel change keeps ready", async () => {
    let progress: ((p: { received: number; total: number | null }) => void) | null = null;
    let finish: () => void = () => undefined;
    const check = vi.fn(() => Promise.resolve({ version: "0.4.0", current: "0.3.1", date: null }));
    const download = vi.fn((on: typeof progress) => {
      progress = on;
      return new Promise((r) => (finish = () => r(null)));
    });
    const u = createUpdater(deps({ check, download: download as UpdateDeps["download"] }));
    const a = u.check();
    const b = u.check();
    await vi.waitFor(() => expect(download).toHaveBeenCalled());
    expect(check).toHaveBeenCalledTimes(1);
    progress!({ received: 42, total: 100 });
    expect(statusText(u.store.get().status)).toBe("Downloading Quorvane 0.4.0 (42%)…");
    finish();
    await Promise.all([a, b]);
    expect(statusText(u.store.get().status)).toBe(
      "Quorvane 0.4.0 is ready. Click Update in the title bar to restart into it.",
    );
    u.setChannel("beta");
    expect(u.store.get().status.kind).toBe("ready");
    expect(check).toHaveBeenCalledTimes(1);
    await u.install();
    expect(u.store.get().status).toEqual({ kind: "installing", version: "0.4.0" });
  });

  test("schedule: 5 s, then hourly once 24 h passed; nothing with automatic checks off", async () => {
    const check = vi.fn(() => Promise.resolve(null));
    const u = createUpdater(deps({ check }));
    const stop = u.startSchedule();
    await vi.advanceTimersByTimeAsync(4_999);
    expect(check).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
    // Hourly ticks before a day has passed do nothing.
    now += 3_600_000 * 23;
    await vi.advanceTimersByTimeAsync(3_600_000 * 23);
    expect(check).toHaveBeenCalledTimes(1);
    now += 3_600_000;
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(check).toHaveBeenCalledTimes(2);
    stop();

    const off = vi.fn(() => Promise.resolve(null));
    const manual = createUpdater(deps({ check: off, load: () => ({ auto: false }) }));
    manual.startSchedule();
    await vi.advanceTimersByTimeAsync(3_600_000 * 48);
    expect(off).not.toHaveBeenCalled();
    await manual.check();
    expect(off).toHaveBeenCalledTimes(1);
  });

  test.each([
    ["the browser", { desktop: false }],
    ["a build without an update manifest and key", { configured: false }],
  ])("%s never checks", async (_, change) => {
    const check = vi.fn(() => Promise.resolve(null));
    const u = createUpdater(deps({ ...change, check }));
    u.startSchedule();
    await u.check();
    u.setAuto(false);
    u.setAuto(true);
    u.setChannel("beta");
    await vi.advanceTimersByTimeAsync(3_600_000 * 48);
    expect(check).not.toHaveBeenCalled();
    expect(u.store.get().status).toEqual({ kind: "idle" });
  });

  test("the simulated download reaches ready for 9.9.9 in 4 s, and its Update only clears it", async () => {
    const install = vi.fn(() => Promise.resolve(null));
    const u = createUpdater(deps({ install }));
    u.simulateDownload();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(statusText(u.store.get().status)).toBe("Downloading Quorvane 9.9.9 (50%)…");
    await vi.advanceTimersByTimeAsync(2_000);
    expect(u.store.get().status).toEqual({ kind: "ready", version: "9.9.9" });
    await u.install();
    expect(u.store.get()).toMatchObject({ status: { kind: "idle" }, simulated: false });
    expect(install).not.toHaveBeenCalled();
  });
});
