// The Ask bar's and the chat's commands, the AI pane and the chat list at load.
import "./ask.css";
import { commands } from "../client/commands";
import { invoke } from "../client/invoke";
import { onGraphSignal, type GraphSignal } from "../graph/signal";
import { registerCommands } from "../palette/registry";
import { answeringStore } from "../shell/ActivityBar";
import { showSideView } from "../shell/sidebar";
import { registerSidebarPane } from "../shell/sidebarPanes";
import { AiPanel } from "./AiPanel";
import { askBarControl } from "./askBarControl";
import { chatStore } from "./chatStore";

registerSidebarPane("ai", AiPanel);

registerCommands([
  {
    id: "ask.open",
    title: "Ask your memory",
    category: "AI",
    keys: { key: "k", mod: true },
    ownKeys: true,
    run: () => askBarControl.get()?.open(),
  },
  {
    id: "ask.dictate",
    title: "Dictate a question",
    category: "AI",
    keys: { key: " ", ctrl: true },
    ownKeys: true,
    run: () => askBarControl.get()?.dictate(),
  },
  {
    id: "chat.new",
    title: "New AI chat",
    category: "AI",
    keys: { key: "n", mod: true, shift: true },
    run: () => {
      chatStore.newChat();
      showSideView("ai", true);
    },
  },
]);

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
