import "./ui/commandTable";
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { commands } from "./client/commands";
import { onCortexChanged } from "./client/events";
import { revisionStore } from "./client/revision";
import type { NoteSummary, TreeEntry } from "./client/types";
import { getAppearance, resolvedTheme, subscribeAppearance } from "./styles/appearance";
import { ActivityBar } from "./shell/ActivityBar";
import { ContextMenu } from "./ui/ContextMenu";
import { currentNoteStore, currentPath, pushRecentNote } from "./ui/currentNote";
import { createEntryOps } from "./ui/entryOps";
import { Explorer } from "./explorer/Explorer";
import { HoverPreview } from "./shell/HoverPreview";
import { errorText, filePaths, loadRootData } from "./ui/rootData";
import { ShellContext, type ShellApi } from "./ui/shellContext";
import { Sidebar } from "./shell/Sidebar";
import { TitleBar } from "./shell/TitleBar";
import { Toasts } from "./ui/Toasts";
import { Tooltips } from "./ui/Tooltips";
import { UserMenu } from "./shell/UserMenu";
import { activeTab, open, prune, recentGroup, tabTitle, type Layout } from "./ui/layout";
import { loadLayout, saveLayout } from "./workspace/storage";
import { Workspace } from "./workspace/Workspace";
import { handleGlobalKey, isMac } from "./ui/commandRegistry";
import { appActions } from "./palette/appActions";
import { supplyActions } from "./ui/commandTable";
import { Pickers } from "./palette/Pickers";
import { MovePicker } from "./explorer/MovePicker";
import { Onboarding } from "./settings/Onboarding";
import { registerSettingsCommands } from "./settings/commands";
import { SettingsHost } from "./settings/SettingsDialog";
import { openSettings as showSettings } from "./ui/settingsStore";
import { userStore } from "./settings/user";
import "./terminal/register";
import { updater } from "./updates/page";
import { UpdateButton } from "./updates/UpdateButton";
import { WhatsNewDialog } from "./updates/WhatsNew";
import { devEnabled } from "./graph/devState";
import { whatsNewOnStart } from "./updates/whatsNew";
import "./editor/register";
import { postJump } from "./editor";
import "./notes/register";
import { NotesHost } from "./notes";
import "./graph/register";
import { registerGraphCommands } from "./graph/commands";
import "./search/SearchPane";
import "./ask/register";
import "./views/register";
import { AskBar } from "./ask/AskBar";
import "./styles/rules.css";
import "./App.css";

// The developer panel is its own chunk, fetched only when the developer flag was set at load.
const DevRoot = devEnabled ? lazy(() => import("./dev/DevRoot")) : null;

type Load = { state: "loading" } | { state: "ready" } | { state: "failed"; error: string };

const SAVE_DELAY_MS = 300;

/** The root view: the cortex tree and due facts, the workspace layout and the page's frame. */
export function App() {
  const [tree, setTree] = useState<TreeEntry[]>([]);
  const [dueFacts, setDueFacts] = useState<NoteSummary[]>([]);
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [revision, setRevision] = useState(0);
  const [, setChangedPaths] = useState<string[]>([]);
  const [layout, setLayout] = useState<Layout>(loadLayout);
  const user = useSyncExternalStore(userStore.subscribe, userStore.get);
  const [userMenu, setUserMenu] = useState(false);
  const appearance = useSyncExternalStore(subscribeAppearance, getAppearance);
  const theme = resolvedTheme(appearance);
  const reloads = useRef(0);

  const reload = useCallback(async () => {
    reloads.current += 1;
    const ticket = reloads.current;
    try {
      const data = await loadRootData();
      // Reloads may overlap: the last one asked for wins.
      if (ticket !== reloads.current) return;
      setTree(data.tree);
      setDueFacts(data.dueFacts);
      setLoad({ state: "ready" });
    } catch (error) {
      if (ticket === reloads.current) setLoad((l) => (l.state === "ready" ? l : { state: "failed", error: errorText(error) }));
    }
  }, []);

  useEffect(() => {
    void reload();
    let unlisten: (() => void) | undefined;
    let live = true;
    void onCortexChanged((paths) => {
      setChangedPaths(paths);
      setRevision(revisionStore.bump());
      void reload();
    }).then((off) => {
      if (live) unlisten = off;
      else off();
    });
    commands.settings().then(
      (view) => live && view !== null && userStore.set({ name: view.user_name, cortex: view.cortex }),
      () => undefined,
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [reload]);

  // Once the user state is known: a first run records the version; otherwise newer notes show.
  const known = user.name !== null;
  useEffect(() => {
    if (known) void whatsNewOnStart(userStore.get().name === "");
  }, [known]);

  useEffect(() => updater.startSchedule(), []);

  useEffect(() => registerSettingsCommands(), []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => handleGlobalKey(e);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Tabs whose note left the tree close.
  useEffect(() => {
    if (load.state !== "ready") return;
    const files = filePaths(tree);
    setLayout((l) => prune(l, (path) => files.has(path)));
  }, [tree, load.state]);

  useEffect(() => {
    const timer = setTimeout(() => saveLayout(layout), SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [layout]);

  const active = activeTab(recentGroup(layout));
  useEffect(() => {
    const path = currentPath(layout, currentNoteStore.get());
    if (path !== currentNoteStore.get()) currentNoteStore.set(path);
    if (active?.kind === "note") pushRecentNote(active.path);
  }, [layout, active]);

  const title = active !== undefined ? tabTitle(active) : "";
  useEffect(() => {
    document.title = title === "" ? "Quorvane" : `${title} — Quorvane`;
  }, [title]);

  const ops = useMemo(() => createEntryOps(setLayout, reload), [reload]);
  useEffect(() => registerGraphCommands(ops), [ops]);
  useEffect(() => supplyActions(appActions(setLayout, ops), isMac), [ops]);
  const api = useMemo<ShellApi>(() => ({ ops, tree, dueFacts, revision }), [ops, tree, dueFacts, revision]);
  const openGraph = () => setLayout((l) => open(l, { kind: "graph" }));
  const openSettings = () => showSettings();

  return (
    <ShellContext.Provider value={api}>
      <div className="app">
        <TitleBar title={title} theme={theme} onOpenGraph={openGraph} updateSlot={<UpdateButton />} />
        <div className="app-body">
          <ActivityBar userName={user.name} userMenuOpen={userMenu} onUser={() => setUserMenu((o) => !o)} onSettings={openSettings} />
          <Sidebar
            fallback={
              load.state === "failed" ? (
                <p className="sidebar-status" role="alert">
                  Couldn't load the cortex: {load.error}
                </p>
              ) : load.state === "loading" ? (
                <p className="sidebar-status">Loading the cortex…</p>
              ) : (
                <Explorer />
              )
            }
          />
          <main className="app-main">
            <Workspace layout={layout} setLayout={setLayout} />
            <AskBar />
          </main>
        </div>
        {userMenu ? <UserMenu user={user} onUser={userStore.set} onClose={() => setUserMenu(false)} onSettings={openSettings} /> : null}
        <SettingsHost />
        <WhatsNewDialog />
        {user.name === "" ? <Onboarding /> : null}
        <Pickers />
        <MovePicker />
        {DevRoot !== null ? (
          <Suspense fallback={null}>
            <DevRoot />
          </Suspense>
        ) : null}
        <Toasts />
        <ContextMenu />
        <HoverPreview
          onOpen={(path, heading) => {
            if (heading !== null) postJump(path, { heading, terms: [] });
            ops.open(path);
          }}
        />
        <Tooltips />
        <NotesHost />
      </div>
    </ShellContext.Provider>
  );
}
