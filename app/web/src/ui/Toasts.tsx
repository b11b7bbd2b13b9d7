import { useSyncExternalStore } from "react";
import { X } from "lucide-react";
import { dismissToast, toastStore } from "./toasts";

export function Toasts() {
  const toasts = useSyncExternalStore(toastStore.subscribe, toastStore.get);
  return (
    <div className="toasts" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className="toast" data-error={t.error ? "" : undefined} role={t.error ? "alert" : "status"}>
          <span className="toast-message">{t.message}</span>
          {t.action !== undefined ? (
            <button
              type="button"
              className="toast-action"
              onClick={() => {
                dismissToast(t.id);
                t.action?.run();
              }}
            >
              {t.action.label}
            </button>
          ) : null}
          <button type="button" className="icon-button toast-close" aria-label="Dismiss" data-tip="Dismiss" onClick={() => dismissToast(t.id)}>
            <X size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}
