import { createStore } from "../lib/storage";

/** Set by the AI view while an answer is being written. */
export const answeringStore = createStore(false);
