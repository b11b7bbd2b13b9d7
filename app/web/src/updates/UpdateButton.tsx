import { useSyncExternalStore } from "react";
import { updater } from "./page";

/** The title bar's Update button: shown while an update downloads, is ready or installs. */
export function UpdateButton() {
  const { status } = useSyncExternalStore(updater.store.subscribe, updater.store.get);
  if (status.kind !== "downloading" && status.kind !== "ready" && status.kind !== "installing") return null;
  let tip: string;
  let fill = 100;
  if (status.kind === "downloading") {
    const known = status.total !== null && status.total > 0;
    fill = known ? Math.min(100, Math.round((status.received / (status.total as number)) * 100)) : 0;
    tip = `Quorvane ${status.version} is downloading${known ? ` (${fill}%)` : ""}`;
  } else if (status.kind === "installing") tip = `Installing Quorvane ${status.version}…`;
  else tip = `Restart into Quorvane ${status.version}`;
  return (
    <button
      type="button"
      className="update-button"
      data-state={status.kind}
      data-tip={tip}
      data-testid="update-button"
      aria-disabled={status.kind !== "ready"}
      onClick={() => status.kind === "ready" && void updater.install()}
    >
      <span className="update-button-fill" style={{ width: `${fill}%` }} />
      <span className="update-button-text">Update</span>
    </button>
  );
}
