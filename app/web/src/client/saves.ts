// Keeps late saves out of another cortex. Before `switch_cortex` goes out, every registered
// flusher (an editor with a pending autosave) runs and every save in flight settles; from then
// on saves are held. A switch that succeeds is followed by a page reload, so held saves are
// never sent; a switch that fails sends them in order.

type Flusher = () => Promise<void> | void;

interface HeldSave {
  send: () => Promise<null>;
  resolve: (value: null) => void;
  reject: (reason: unknown) => void;
}

const flushers = new Set<Flusher>();
const inFlight = new Set<Promise<unknown>>();
let held: HeldSave[] | null = null;

/** Registers a function that writes out pending edits; returns its removal. */
export function registerSaveFlusher(flush: Flusher): () => void {
  flushers.add(flush);
  return () => {
    flushers.delete(flush);
  };
}

/** Sends a save now, or holds it while a cortex switch is under way. */
export function guardedSave(send: () => Promise<null>): Promise<null> {
  if (held !== null) {
    const queue = held;
    return new Promise<null>((resolve, reject) => queue.push({ send, resolve, reject }));
  }
  const sent = send();
  inFlight.add(sent);
  const forget = () => inFlight.delete(sent);
  sent.then(forget, forget);
  return sent;
}

/**
 * Writes out every pending edit now and waits for every save in flight, for a change that moves
 * notes back (an undone move): a save still on its way to the path it left would make a copy.
 */
export async function savesWritten(): Promise<void> {
  await Promise.allSettled([...flushers].map(async (flush) => flush()));
  await Promise.allSettled([...inFlight]);
}

/** Runs a cortex switch with every earlier save written first and later ones held. */
export async function switchingCortex<T>(run: () => Promise<T>): Promise<T> {
  await Promise.allSettled([...flushers].map(async (flush) => flush()));
  if (held === null) held = [];
  await Promise.allSettled([...inFlight]);
  try {
    return await run();
  } catch (error) {
    const queue = held ?? [];
    held = null;
    for (const save of queue) {
      // One at a time, in the order they were made, so the last edit lands last.
      await save.send().then(save.resolve, save.reject);
    }
    throw error;
  }
}
