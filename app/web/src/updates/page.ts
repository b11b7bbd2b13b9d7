// The page's one updater, over the program's update commands and browser storage.
import { bridge } from "../client/bridge";
import { invoke } from "../client/invoke";
import { readJson, STORAGE_KEYS, writeJson } from "../lib/storage";
import { createUpdater, type Progress, type UpdateInfo } from "./updates";

export const updater = createUpdater({
  desktop: bridge !== null,
  configured: bridge?.updates?.configured === true,
  check: (channel) => invoke<UpdateInfo | null>("update_check", { channel }),
  download(onProgress) {
    if (bridge === null) return Promise.reject("Updates need the Quorvane desktop app.");
    const channel = new bridge.Channel<Progress>();
    channel.onmessage = (p) => onProgress(p);
    return invoke<null>("update_download", { onProgress: channel });
  },
  install: () => invoke<null>("update_install"),
  now: () => Date.now(),
  load: () => readJson(STORAGE_KEYS.updates),
  save: (value) => writeJson(STORAGE_KEYS.updates, value),
});
