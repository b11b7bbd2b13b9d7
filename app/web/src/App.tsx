import { useEffect, useState } from "react";
import { desktopMode } from "./client/bridge";
import { countTree, errorText, loadRootData, type RootData } from "./shell/rootData";
import "./App.css";

type Loaded = { state: "loading" } | { state: "ready"; data: RootData } | { state: "failed"; error: string };

/** The root view: loads the cortex tree and the due facts when it mounts. */
export function App() {
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });

  useEffect(() => {
    let wanted = true;
    loadRootData().then(
      (data) => wanted && setLoaded({ state: "ready", data }),
      (error: unknown) => wanted && setLoaded({ state: "failed", error: errorText(error) }),
    );
    return () => {
      wanted = false;
    };
  }, []);

  return (
    <div className="app">
      <header className="app-titlebar" data-quorvane-drag-region="">
        <span className="app-wordmark" data-quorvane-drag-region="">
          Quorvane
        </span>
        {desktopMode ? null : <span className="app-mode">Browser demo</span>}
      </header>
      <main className="app-main">
        {loaded.state === "loading" ? <p className="app-status">Loading the cortex…</p> : null}
        {loaded.state === "failed" ? (
          <p className="app-status app-error" role="alert">
            Couldn't load the cortex: {loaded.error}
          </p>
        ) : null}
        {loaded.state === "ready" ? <Summary data={loaded.data} /> : null}
      </main>
    </div>
  );
}

function Summary({ data }: { data: RootData }) {
  const { notes, folders } = countTree(data.tree);
  const due = data.dueFacts.length;
  return (
    <p className="app-status" data-testid="cortex-summary">
      {notes} {notes === 1 ? "note" : "notes"} in {folders} {folders === 1 ? "folder" : "folders"}
      {due > 0 ? ` · ${due} ${due === 1 ? "fact needs" : "facts need"} review` : ""}
    </p>
  );
}
