import { useSyncExternalStore } from "react";
import { Files, ListTree, Search, Settings, Sparkles, User } from "lucide-react";
import { commandKeys } from "../ui/commandRegistry";
import { answeringStore } from "../ui/answering";
import { sideStore, toggleSideView, type SideView } from "../ui/sidebar";
import { SIDE_LABELS } from "../ui/sidebarPanes";


// Each button's key hint is that of the command showing its view, as the registry holds it.
const BUTTONS: { view: SideView; Icon: typeof Files; command: string }[] = [
  { view: "explorer", Icon: Files, command: "view.explorer" },
  { view: "search", Icon: Search, command: "view.search" },
  { view: "outline", Icon: ListTree, command: "view.outline" },
  { view: "ai", Icon: Sparkles, command: "view.ai" },
];

interface ActivityBarProps {
  userName: string | null;
  onUser: () => void;
  onSettings: () => void;
  userMenuOpen: boolean;
}

export function ActivityBar({ userName, onUser, onSettings, userMenuOpen }: ActivityBarProps) {
  const side = useSyncExternalStore(sideStore.subscribe, sideStore.get);
  const answering = useSyncExternalStore(answeringStore.subscribe, answeringStore.get);
  const initial = userName !== null && userName.trim() !== "" ? userName.trim().charAt(0).toUpperCase() : null;
  return (
    <nav className="activity-bar" aria-label="Views">
      <div className="activity-group">
        {BUTTONS.map(({ view, Icon, command }) => {
          const pressed = side.view === view && !side.collapsed;
          const label = SIDE_LABELS[view];
          return (
            <button
              key={view}
              type="button"
              className="activity-button"
              aria-label={label}
              aria-pressed={pressed}
              data-tip={pressed ? `Hide ${label}` : label}
              data-tip-keys={commandKeys(command)}
              onClick={() => toggleSideView(view)}
            >
              <Icon size={18} strokeWidth={1.6} />
              {view === "ai" && answering && !pressed ? <span className="activity-dot" /> : null}
            </button>
          );
        })}
      </div>
      <div className="activity-group">
        <button
          type="button"
          className="activity-button activity-user"
          aria-label="You"
          aria-expanded={userMenuOpen}
          data-tip={initial !== null && userName !== null ? userName.trim() : "You"}
          data-testid="user-button"
          onClick={onUser}
        >
          {initial !== null ? <span className="avatar">{initial}</span> : <User size={18} strokeWidth={1.6} />}
        </button>
        <button type="button" className="activity-button" aria-label="Settings" data-tip="Settings" data-tip-keys={commandKeys("app.settings")} onClick={onSettings}>
          <Settings size={18} strokeWidth={1.6} />
        </button>
      </div>
    </nav>
  );
}
