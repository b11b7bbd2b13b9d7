// The graph layout worker: runs the force simulation in slices and posts the positions back
// a few times a second and at the end. Slices are scheduled through a message channel, so a
// newer request that is already queued is read before the next slice runs.
import { createLayoutHost, type LayoutRequest, type LayoutResult } from "./simulation";

const scope = self as unknown as {
  postMessage(message: LayoutResult, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<LayoutRequest>) => void) | null;
};

const channel = new MessageChannel();
const queue: Array<() => void> = [];
channel.port1.onmessage = () => queue.shift()?.();

const start = createLayoutHost(
  (result, transfer) => scope.postMessage(result, transfer),
  (slice) => {
    queue.push(slice);
    channel.port2.postMessage(null);
  },
  () => performance.now(),
);

scope.onmessage = (event) => start(event.data);
