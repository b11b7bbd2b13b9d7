// Checks of the attachment commands through the real bridge, driven from the page; the
// results go to the program's `finish` command at the end.
const bridge = window.__QUORVANE_BRIDGE__;
const results = [];
const log = (line) => {
  document.getElementById("log").textContent += line + "\n";
};

async function check(name, body) {
  let ok = false;
  let detail = "";
  try {
    const outcome = await body();
    ok = outcome === true;
    if (!ok) detail = JSON.stringify(outcome);
  } catch (error) {
    detail = `threw ${typeof error === "string" ? error : error?.message ?? JSON.stringify(error)}`;
  }
  results.push({ name, ok, detail });
  log(`${ok ? "ok  " : "FAIL"} ${name}${ok ? "" : ": " + detail}`);
}

async function rejection(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return error;
  }
}

function sameBytes(a, b) {
  if (!(a instanceof Uint8Array) || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Five megabytes of every byte value, in an order that is not a simple pattern.
const big = new Uint8Array(5 * 1024 * 1024);
for (let i = 0, x = 2463534242; i < big.length; i++) {
  x ^= x << 13;
  x ^= x >>> 17;
  x ^= x << 5;
  big[i] = x & 0xff;
}
const header = { headers: { "x-file-name": "big%20file%C3%A9.BIN" } };

// The name arrives percent-encoded as UTF-8; the stored name is its slug.
const stored = "assets/big-file\u00e9.bin";

await check("a 5 MB file is stored under its slugged name", async () => {
  const path = await bridge.invoke("import_asset", big, header);
  return path === stored || path;
});
await check("read_asset gives back the same bytes", async () => {
  const bytes = await bridge.invoke("read_asset", { path: stored });
  return sameBytes(bytes, big) || `${bytes?.constructor?.name} of ${bytes?.length}`;
});
await check("the same bytes again give the same path", async () => {
  const path = await bridge.invoke("import_asset", big, header);
  return path === stored || path;
});
await check("a JSON body is refused", async () => {
  const error = await rejection(bridge.invoke("import_asset", { x: 1 }, header));
  return error === "expected the file's bytes" || error;
});
await check("a call without the header is refused", async () => {
  const error = await rejection(bridge.invoke("import_asset", new Uint8Array([1])));
  return error === "missing x-file-name header" || error;
});
await check("a note is not an attachment", async () => {
  const error = await rejection(bridge.invoke("read_asset", { path: "a.MD" }));
  return error === "invalid path: a.MD is a note" || error;
});
await check("a preference store comes back as saved", async () => {
  await bridge.invoke("prefs_save", { name: "bookmarks", value: { b: [1], a: "x" } });
  const value = await bridge.invoke("prefs_load", { name: "bookmarks" });
  return JSON.stringify(value) === '{"a":"x","b":[1]}' || value;
});

await check("without embeddings there is no model download to report", async () => {
  const progress = await bridge.invoke("search_model_download");
  return progress === null || progress;
});

await bridge.invoke("finish", { results });
