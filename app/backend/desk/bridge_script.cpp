// The page-side bridge (see bridge.md for the contract).
#include "app/backend/desk/bridge_script.h"

// Whether the build names an update manifest and key, so the page offers update checks only
// where one can succeed (config.h, kUpdatesConfigured).
#if QUORVANE_UPDATES_CONFIGURED
#define QV_UPDATES_CONFIGURED_JS "true"
#else
// The value is a quoted string because it is pasted between two raw string pieces of
// kBridgeScript: adjacent literals join at compile time, so the page reads `configured: false` as
// a JavaScript boolean, not as text. A bare false here would break that joining. A build that
// leaves QUORVANE_UPDATES_CONFIGURED undefined also lands in this branch, since #if takes an
// unknown name as 0. Both branches must define the macro, or the literal below does not compile.
#define QV_UPDATES_CONFIGURED_JS "false"
#endif

namespace quorvane::desk {

// The guards run first, so a second run keeps the existing channels and ids. fetch is bound at
// once, so a page that later replaces window.fetch does not change invoke. listen registers its
// channel before invoking, so a message that arrives ahead of the reply still finds its handler; a
// failed call removes the channel again. JSON.stringify turns a Channel into its id through
// toJSON: if the first channel is made by onResized, the body is
// {"event":"window-resized","handler":{"__channel":1}}, and a delivered batch [[1,"j",5]] calls
// that handler with 5. Unknown ids are skipped, and a throwing handler does not stop the rest of
// the batch.
const std::string_view kBridgeScript = R"JS((() => {
  "use strict";
  if (location.protocol !== "quorvane:" || location.host !== "localhost") return;
  if (Object.prototype.hasOwnProperty.call(window, "__QUORVANE_BRIDGE__")) return;

  const fetchIpc = window.fetch.bind(window);
  const channels = new Map();
  let nextChannel = 1;

  function fromBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // Messages of the program: [channel id, "j" and a JSON value | "b" and base64 bytes].
  Object.defineProperty(window, "__QUORVANE_BRIDGE_DELIVER__", {
    value: (batch) => {
      for (const [id, kind, data] of batch) {
        const channel = channels.get(id);
        if (channel === undefined || typeof channel.onmessage !== "function") continue;
        try {
          channel.onmessage(kind === "b" ? fromBase64(data) : data);
        } catch (error) {
          console.error(error);
        }
      }
    },
  });

  class Channel {
    #id;
    constructor() {
      this.#id = nextChannel++;
      this.onmessage = null;
      channels.set(this.#id, this);
    }
    get id() {
      return this.#id;
    }
    toJSON() {
      return { __channel: this.#id };
    }
  }
  Object.freeze(Channel.prototype);
  Object.freeze(Channel);

  async function invoke(cmd, args = {}, options = {}) {
    const headers = new Headers(options?.headers ?? {});
    let body;
    if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
      body = args;
      headers.set("Content-Type", "application/octet-stream");
    } else {
      body = JSON.stringify(args ?? {});
      headers.set("Content-Type", "application/json");
    }
    let response;
    try {
      response = await fetchIpc("quorvane://localhost/__ipc/" + encodeURIComponent(cmd), {
        method: "POST",
        body,
        headers,
      });
    } catch (error) {
      throw `${cmd} couldn't reach the program: ${error}`;
    }
    if (!response.ok) {
      const text = await response.text();
      let message;
      try {
        message = JSON.parse(text);
      } catch {
        message = text;
      }
      throw typeof message === "string" ? message : JSON.stringify(message);
    }
    const type = response.headers.get("Content-Type") ?? "";
    if (type.startsWith("application/octet-stream")) {
      return new Uint8Array(await response.arrayBuffer());
    }
    return response.json();
  }

  async function listen(event, handler) {
    const channel = new Channel();
    channel.onmessage = (payload) => handler(payload);
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", { event, handler: channel });
    } catch (error) {
      channels.delete(channel.id);
      throw error;
    }
    return () => {
      channel.onmessage = null;
      channels.delete(channel.id);
      invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
    };
  }

  const windowControls = Object.freeze({
    minimize: () => invoke("plugin:window|minimize"),
    toggleMaximize: () => invoke("plugin:window|toggle_maximize"),
    close: () => invoke("plugin:window|close"),
    isMaximized: () => invoke("plugin:window|is_maximized"),
    onResized: (handler) => listen("window-resized", handler),
  });

  // A primary-button press on a drag region moves the window.
  document.addEventListener(
    "mousedown",
    (event) => {
      const target = event.target;
      if (event.button !== 0 || !(target instanceof Element)) return;
      if (!target.hasAttribute("data-quorvane-drag-region")) return;
      invoke("plugin:window|start_dragging").catch(() => {});
    },
    true,
  );

  // alert and confirm as native dialogs; confirm resolves to a boolean.
  const showDialog = (kind, message) =>
    invoke("__quorvane|dialog", { kind, message: message === undefined ? "" : String(message) });
  window.alert = (message) => showDialog("alert", message).then(() => undefined, () => undefined);
  window.confirm = (message) => showDialog("confirm", message).then(Boolean, () => false);

  Object.defineProperty(window, "__QUORVANE_BRIDGE__", {
    value: Object.freeze({
      invoke,
      Channel,
      listen,
      version: () => invoke("plugin:app|version"),
      window: windowControls,
      updates: Object.freeze({ configured: )JS" QV_UPDATES_CONFIGURED_JS R"JS( }),
    }),
    enumerable: true,
  });
})();
)JS";

}  // namespace quorvane::desk
