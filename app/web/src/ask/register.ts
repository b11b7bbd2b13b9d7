// The Ask bar's and the chat's commands, the AI pane and the chat list at load.
import "./ask.css";
import { commands } from "../client/commands";
import { invoke } from "../client/invoke";
import { onGraphSignal, type GraphSignal } from "../graph";
import { supplyActions } from "../ui/commandTable";
import { isMac } from "../ui/commandRegistry";
import { answeringStore } from "../ui/answering";
import { showSideView } from "../ui/sidebar";
import { registerSidebarPane } from "../ui/sidebarPanes";
import { AiPanel } from "./AiPanel";
import { askBarControl } from "./askBarControl";
import { chatStore } from "./chatStore";

registerSidebarPane("ai", AiPanel);

// The command table lists these; the Ask bar and the store run them.
supplyActions(
  {
    "ask.open": { run: () => askBarControl.get()?.open() },
    "ask.dictate": { run: () => askBarControl.get()?.dictate() },
    "chat.new": {
      run: () => {
        chatStore.newChat();
        showSideView("ai", true);
      },
    },
  },
  isMac,
);

chatStore.subscribe(() => {
  const working = chatStore.working();
  if (answeringStore.get() !== working) answeringStore.set(working);
});
void chatStore.refresh();

// Test builds only: page tests read the graph signals an answer sent, the store and the chats.
if (import.meta.env.MODE === "e2e") {
  const signals: GraphSignal[] = [];
  onGraphSignal((s) => signals.push(s));
  (window as unknown as { __askProbe: unknown }).__askProbe = { signals, chatStore, commands, invoke };
}
