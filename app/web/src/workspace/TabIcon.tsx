import { Bot, Image, Network, SquareTerminal, Waypoints } from "lucide-react";
import { isImage } from "../client/assets";
import type { Tab } from "../ui/layout";

/** The icon a tab shows: graphs, terminals (Claude apart), image attachments. */
export function TabIcon({ tab, size = 14 }: { tab: Tab; size?: number }) {
  const props = { size, strokeWidth: 1.6, className: "tab-icon" };
  switch (tab.kind) {
    case "graph":
      return <Waypoints {...props} />;
    case "local":
      return <Network {...props} />;
    case "terminal":
      return tab.run === "claude" ? <Bot {...props} /> : <SquareTerminal {...props} />;
    case "asset":
      return isImage(tab.path) ? <Image {...props} /> : null;
    default:
      return null;
  }
}
