// Loaded as a classic script before the page's inline script, so it sees the policy refuse it.
const probe = (window.__probe = {
  violations: [],
  inline: null,
  worker: null,
  stored: localStorage.getItem("quorvane.probe.v1"),
  copied: null,
  done: false,
});
document.addEventListener("securitypolicyviolation", (event) => {
  probe.violations.push(event.effectiveDirective || event.violatedDirective);
});
localStorage.setItem("quorvane.probe.v1", "kept");

function finish() {
  // Give a violation event that is still queued the time to arrive.
  setTimeout(() => {
    probe.inline = window.__inline === true;
    probe.done = true;
  }, 300);
}

window.addEventListener("load", () => {
  // A copy action of the page reaches the system clipboard.
  const range = document.createRange();
  range.selectNodeContents(document.getElementById("copy-me"));
  getSelection().removeAllRanges();
  getSelection().addRange(range);
  probe.copied = document.execCommand("copy");
  getSelection().removeAllRanges();
  try {
    const worker = new Worker("/assets/worker-I9j0K1l2.js", { type: "module" });
    worker.onmessage = (event) => {
      probe.worker = event.data;
      finish();
    };
    worker.onerror = (event) => {
      probe.worker = "error: " + (event.message || "worker failed");
      finish();
    };
    worker.postMessage(20);
  } catch (error) {
    probe.worker = "error: " + error.message;
    finish();
  }
});
