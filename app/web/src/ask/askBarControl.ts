// How commands reach the mounted Ask bar.
import { createStore } from "../lib/storage";

export interface AskBarControl {
  open(): void;
  /** Starts dictation, or finishes the running one. */
  dictate(): void;
}

export const askBarControl = createStore<AskBarControl | null>(null);
