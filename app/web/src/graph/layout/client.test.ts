import { describe, expect, test } from "vitest";
import { createLayoutClient, layoutKey, type WorkerLike } from "./client";
import type { LayoutRequest, LayoutResult } from "./simulation";

class FakeWorker implements WorkerLike {
  static all: FakeWorker[] = [];
  onmessage: ((event: MessageEvent<LayoutResult>) => void) | null = null;
  sent: Array<LayoutRequest & { run: number }> = [];
  terminated = false;
  constructor() {
    FakeWorker.all.push(this);
  }
  postMessage(message: unknown, transfer: Transferable[]): void {
    // A real transfer detaches the buffers: do the same so a caller that kept them would notice.
    this.sent.push(structuredClone(message, { transfer }) as LayoutRequest & { run: number });
  }
  terminate(): void {
    this.terminated = true;
  }
  reply(run: number, done: boolean, value = 1): void {
    this.onmessage?.({ data: { run, positions: Float32Array.of(value, value), done } } as MessageEvent<LayoutResult>);
  }
}

const request = (): Omit<LayoutRequest, "run"> => ({
  dims: 2,
  positions: Float32Array.of(1, 2),
  pinned: Uint8Array.of(0),
  edges: new Uint32Array(0),
  sizes: Float32Array.of(2),
  groups: null,
  tags: null,
  alpha: 1,
});

function setup() {
  FakeWorker.all = [];
  return createLayoutClient(() => new FakeWorker());
}

describe("the layout client", () => {
  test("two views on one key share one run; the late one gets the last result, not first", async () => {
    const client = setup();
    const a: Array<[number, boolean]> = [];
    const b: Array<[number, boolean]> = [];
    client.startOrJoin("k", request(), (r, first) => a.push([r.positions[0]!, first]));
    const worker = FakeWorker.all[0]!;
    worker.reply(1, false, 5);
    client.startOrJoin("k", request(), (r, first) => b.push([r.positions[0]!, first]));
    expect(FakeWorker.all).toHaveLength(1);
    expect(b).toEqual([]);
    await Promise.resolve();
    expect(b).toEqual([[5, false]]);
    worker.reply(1, true, 6);
    expect(a).toEqual([[5, true], [6, true]]);
    expect(b).toEqual([[5, false], [6, false]]);
  });

  test("results of other runs are ignored; a done run leaves its worker idle for the next", () => {
    const client = setup();
    const seen: number[] = [];
    client.startOrJoin("k1", request(), (r) => seen.push(r.run));
    const worker = FakeWorker.all[0]!;
    worker.reply(7, false);
    worker.reply(1, true);
    expect(seen).toEqual([1]);
    expect(client.running("k1")).toBe(false);
    client.startOrJoin("k2", request(), (r) => seen.push(r.run));
    expect(FakeWorker.all).toHaveLength(1);
    expect(worker.sent.map((s) => s.run)).toEqual([1, 2]);
    // A second finished worker finds the idle slot taken by none; a third would be terminated.
    client.startOrJoin("k3", request(), () => undefined);
    const second = FakeWorker.all[1]!;
    worker.reply(2, true);
    second.reply(3, true);
    expect(second.terminated).toBe(true);
    expect(worker.terminated).toBe(false);
  });

  test("leaving last terminates the worker; a listener left earlier hears nothing more", () => {
    const client = setup();
    const heard: string[] = [];
    const leaveA = client.startOrJoin("k", request(), () => heard.push("a"));
    const leaveB = client.startOrJoin("k", request(), () => heard.push("b"));
    const worker = FakeWorker.all[0]!;
    leaveA();
    worker.reply(1, false);
    expect(heard).toEqual(["b"]);
    expect(worker.terminated).toBe(false);
    leaveB();
    expect(worker.terminated).toBe(true);
    expect(client.running("k")).toBe(false);
  });

  test("the caller's arrays stay readable after a request", () => {
    const client = setup();
    const req = request();
    client.startOrJoin("k", req, () => undefined);
    expect([...req.positions]).toEqual([1, 2]);
    expect([...req.pinned]).toEqual([0]);
    expect([...FakeWorker.all[0]!.sent[0]!.positions]).toEqual([1, 2]);
  });

  test("the key changes with the nodes, the edges and the group mode", () => {
    const base = layoutKey("quorvane.layout.v3", "none", ["a", "b"], [0, 1]);
    expect(base).toMatch(/^quorvane\.layout\.v3\|none:2:\d+:2:\d+$/);
    expect(layoutKey("quorvane.layout.v3", "none", ["a", "c"], [0, 1])).not.toBe(base);
    expect(layoutKey("quorvane.layout.v3", "none", ["ab"], [0, 1])).not.toBe(layoutKey("quorvane.layout.v3", "none", ["a", "b"], [0, 1]).replace(":2:", ":1:"));
    expect(layoutKey("quorvane.layout.v3", "auto", ["a", "b"], [0, 1])).not.toBe(base);
    expect(layoutKey("quorvane.layout.v3", "none", ["a", "b"], [1, 0])).not.toBe(base);
  });
});
