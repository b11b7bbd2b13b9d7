// The actions of the settings and What's new commands of the command table.
import { isMac } from "../ui/commandRegistry";
import { supplyActions } from "../ui/commandTable";
import { showWhatsNew } from "../updates";
import { openSettings, toggleSettings } from "../ui/settingsStore";

export function registerSettingsCommands(): () => void {
  return supplyActions(
    {
      "app.settings": { run: toggleSettings },
      "app.shortcuts": { run: () => openSettings("keys") },
      "app.claudeCode": { run: () => openSettings("memory") },
      "app.whatsNew": { run: () => void showWhatsNew() },
    },
    isMac,
  );
}
