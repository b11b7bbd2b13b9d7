// Which pane buttons show: {terminal, claude}, stored under `quorvane.paneButtons.v1`.
import { createStore, isRecord, readJson, STORAGE_KEYS, writeJson } from "../lib/storage";

export interface PaneButtons {
  terminal: boolean;
  claude: boolean;
}

export function parsePaneButtons(value: unknown): PaneButtons {
  const record = isRecord(value) ? value : {};
  return { terminal: record.terminal !== false, claude: record.claude !== false };
}

export const paneButtonsStore = createStore<PaneButtons>(parsePaneButtons(readJson(STORAGE_KEYS.paneButtons)), (value) =>
  writeJson(STORAGE_KEYS.paneButtons, value),
);
