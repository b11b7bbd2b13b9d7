// The developer flag sits below every feature: the graph's developer state, the timings the
// switcher and the search pane record and the developer panel all read it.
import { readText, STORAGE_KEYS } from "../lib/storage";

/** Whether the developer flag was set when the page loaded. */
export const devEnabled = readText(STORAGE_KEYS.devtools) === "1";
