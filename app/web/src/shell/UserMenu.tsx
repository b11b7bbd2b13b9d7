import { useEffect, useRef, useState } from "react";
import { commands } from "../client/commands";
import { errorMessage } from "../ui/toasts";
import type { UserState } from "../settings/user";


interface UserMenuProps {
  user: UserState;
  onUser: (user: UserState) => void;
  onClose: () => void;
  onSettings: () => void;
}

/** The user menu: the name, the cortex path, "Switch cortex…" and "Settings". */
export function UserMenu({ user, onUser, onClose, onSettings }: UserMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [name, setName] = useState(user.name ?? "");
  const [failure, setFailure] = useState<string | null>(null);
  const [switching, setSwitching] = useState(false);

  useEffect(() => {
    const outside = (e: PointerEvent) => {
      const target = e.target instanceof Element ? e.target : null;
      if (target !== null && (ref.current?.contains(target) || target.closest("[data-testid=user-button]"))) return;
      onClose();
    };
    // Taken before the page's shortcuts, so Escape closes the menu and does nothing else.
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [onClose]);

  const saveName = () => {
    const trimmed = name.trim();
    if (trimmed === "") {
      setName(user.name ?? "");
      return;
    }
    if (trimmed === (user.name ?? "")) return;
    commands.saveUserName(trimmed).then(
      (view) => {
        setFailure(null);
        onUser({ name: view.user_name, cortex: view.cortex });
      },
      (error: unknown) => setFailure(errorMessage(error)),
    );
  };

  const switchCortex = async () => {
    setFailure(null);
    try {
      const picked = await commands.pickFolder();
      if (picked === null || picked === user.cortex) return;
      setSwitching(true);
      await commands.switchCortex(picked);
      location.reload();
    } catch (error) {
      setFailure(errorMessage(error));
      setSwitching(false);
    }
  };

  return (
    <div ref={ref} className="user-menu" role="dialog" aria-label="You" data-testid="user-menu">
      <label className="user-menu-field">
        <span className="user-menu-label">Your name</span>
        <input value={name} placeholder="Your name" onChange={(e) => setName(e.target.value)} onBlur={saveName} />
      </label>
      <div className="user-menu-cortex">
        <span className="user-menu-label">Cortex</span>
        <span className="user-menu-path" title={user.cortex}>
          {user.cortex}
        </span>
      </div>
      {failure !== null ? (
        <p className="user-menu-error" role="alert">
          {failure}
        </p>
      ) : null}
      <div className="user-menu-actions">
        <button type="button" className="menu-row" disabled={switching} onClick={() => void switchCortex()}>
          {switching ? "Opening…" : "Switch cortex…"}
        </button>
        <button
          type="button"
          className="menu-row"
          onClick={() => {
            onClose();
            onSettings();
          }}
        >
          <span>Settings</span>
          <kbd className="menu-hint">Ctrl+,</kbd>
        </button>
      </div>
    </div>
  );
}
