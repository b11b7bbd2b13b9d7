// Checks of the command bridge, driven from the page; results survive the reload in
// sessionStorage and go to the program's `finish` command at the end.
const bridge = window.__QUORVANE_BRIDGE__;
// The first call goes out at once, while the program may still be in its setup hook.
const setupCall = bridge?.invoke("setup_state");

const results = JSON.parse(sessionStorage.getItem("results") ?? "[]");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const log = (line) => {
  document.getElementById("log").textContent += line + "\n";
};

function record(name, ok, detail) {
  results.push({ name, ok, detail });
  sessionStorage.setItem("results", JSON.stringify(results));
  log(`${ok ? "ok  " : "FAIL"} ${name}${ok ? "" : ": " + detail}`);
}

async function check(name, body) {
  try {
    const outcome = await body();
    record(name, outcome === true, outcome === true ? "" : JSON.stringify(outcome));
  } catch (error) {
    record(name, false, `threw ${error?.message ?? JSON.stringify(error)}`);
  }
}

async function rejection(promise) {
  try {
    await promise;
    return "resolved";
  } catch (error) {
    return error;
  }
}

async function until(condition, ms = 8000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
    if (await condition()) return true;
  }
  return false;
}

function sameJson(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.hasOwn(b, key) && sameJson(a[key], b[key]));
}

const sameBytes = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

async function firstPage() {
  await check("bridge is present and frozen", () =>
    bridge !== undefined && Object.isFrozen(bridge) && Object.isFrozen(bridge.window) || "no bridge");
  await check("a call made at load waits for setup", async () => {
    const reply = await setupCall;
    return reply === "registered" || reply;
  });

  await check("JSON round trip", async () => {
    const payload = {
      text: "Grüße, 世界 — ✓ 🚀 \u2028 \"quoted\" \\ </script>",
      nested: { list: [1, -2.5, null, true, { ü: "ß" }], empty: {}, deep: { a: { b: ["c"] } } },
    };
    const reply = await bridge.invoke("echo", payload);
    return sameJson(reply, payload) || reply;
  });

  await check("bytes and header reach the handler and come back", async () => {
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    const reply = await bridge.invoke("echo_bytes", bytes, {
      headers: { "x-file-name": "photo%20one.PNG" },
    });
    return (reply instanceof Uint8Array && sameBytes(reply, bytes)) || String(reply);
  });

  await check("a rejection is the handler's exact text", async () => {
    const error = await rejection(bridge.invoke("Save_note", { path: "a.md" }));
    return error === "Command Save_note not found" || error;
  });

  await check("plugin:app|version", async () => {
    const [direct, helper] = [await bridge.invoke("plugin:app|version"), await bridge.version()];
    return (direct === "0.3.1" && helper === "0.3.1") || [direct, helper];
  });

  await check("framework commands outside the list are refused", async () => {
    const texts = [
      await rejection(bridge.invoke("plugin:dialog|open", {})),
      await rejection(bridge.invoke("plugin:fs|read_file", { path: "/etc/passwd" })),
      await rejection(bridge.invoke("plugin:tray|new", {})),
    ];
    const expected = [
      "plugin:dialog|open not allowed",
      "plugin:fs|read_file not allowed",
      "plugin:tray|new isn't supported",
    ];
    const seen = await bridge.invoke("handler_saw");
    const leaked = seen.filter((name) => name.startsWith("plugin:"));
    return (sameJson(texts, expected) && leaked.length === 0) || { texts, leaked };
  });

  await check("1,000 channel messages from a worker arrive in order before the reply", async () => {
    const channel = new bridge.Channel();
    const got = [];
    channel.onmessage = (message) => got.push(message);
    await bridge.invoke("stream", { events: channel, count: 1000 });
    const inOrder = got.slice(0, 1000).every((message, i) => message === i);
    const last = got[1000];
    return (
      (got.length === 1001 && inOrder && last instanceof Uint8Array && sameBytes(last, [0, 1, 255])) ||
      { count: got.length, inOrder, last: String(last) }
    );
  });

  await check("events from a worker reach a listener until unlisten", async () => {
    const seen = [];
    const unlisten = await bridge.listen("cortex-changed", (payload) => seen.push(payload));
    await bridge.invoke("emit_changed");
    const first = JSON.stringify(seen);
    unlisten();
    await sleep(100);
    await bridge.invoke("emit_changed");
    await sleep(300);
    return (first === '[["notes/a.md"]]' && seen.length === 1) || { first, seen };
  });

  await check("resizing the window delivers window-resized", async () => {
    let size = null;
    const stop = await bridge.window.onResized((payload) => {
      size = payload;
    });
    await bridge.invoke("resize_window", { width: 1000, height: 700 });
    const arrived = await until(() => size !== null);
    stop();
    return (arrived && size.width > 0 && size.height > 0) || size;
  });

  await check("toggle_maximize and is_maximized", async () => {
    await bridge.window.toggleMaximize();
    const maximized = await until(() => bridge.window.isMaximized());
    await bridge.window.toggleMaximize();
    const restored = await until(async () => !(await bridge.window.isMaximized()));
    return (maximized && restored) || { maximized, restored };
  });

  await check("dragging the drag region moves the window", async () => {
    await sleep(300);
    const moved = await bridge.invoke("drag_window");
    const [dx, dy] = [moved.after[0] - moved.before[0], moved.after[1] - moved.before[1]];
    return (dx > 50 && dy > 30) || moved;
  });

  await check("eight blocked tasks do not delay a ninth", async () => {
    const blocked = Array.from({ length: 8 }, () => bridge.invoke("block"));
    await bridge.invoke("blocked_count", { at_least: 8 });
    const ninth = await Promise.race([bridge.invoke("quick"), sleep(5000).then(() => "late")]);
    await bridge.invoke("release");
    const released = await Promise.all(blocked);
    return (ninth === "quick" && released.length === 8) || ninth;
  });

  await check("the folder dialog shows its title and Escape gives none", async () => {
    const outcome = await bridge.invoke("dialog_test");
    return (outcome.found && outcome.choice === null) || outcome;
  });

  await check("confirm shows a native dialog and resolves to a boolean", async () => {
    const answer = window.confirm("Proceed with the check?");
    const pressed = await bridge.invoke("answer_dialog", { key: "Return" });
    const value = await answer;
    return (pressed && value === true) || { pressed, value };
  });

  await check("another origin's page cannot call commands", async () => {
    const outcome = await bridge.invoke("origin_test");
    return (outcome.dispatched === 0 && outcome.refused >= 2) || outcome;
  });

  // Last on this page: a channel held by the program across a reload.
  const held = new bridge.Channel();
  held.onmessage = () => {};
  await bridge.invoke("hold_channel", { channel: held });
  sessionStorage.setItem("held", String(held.id));
  sessionStorage.setItem("stage", "reloaded");
  location.reload();
}

async function secondPage() {
  await check("after a reload the old channel is dead and the new page hears nothing", async () => {
    const heldId = Number(sessionStorage.getItem("held"));
    const got = [];
    // The new page's channels reuse the old ids.
    for (let channel = new bridge.Channel(); ; channel = new bridge.Channel()) {
      channel.onmessage = (message) => got.push(message);
      if (channel.id >= heldId) break;
    }
    const sent = await bridge.invoke("send_old");
    await sleep(300);
    return (sent === false && got.length === 0) || { sent, got };
  });
  sessionStorage.removeItem("stage");
  await bridge.invoke("finish", { results });
}

if (bridge === undefined) {
  log("no bridge");
} else if (sessionStorage.getItem("stage") === "reloaded") {
  secondPage();
} else {
  firstPage();
}
