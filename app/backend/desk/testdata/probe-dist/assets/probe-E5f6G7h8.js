// Loaded as a classic script before the page's inline script, so it sees the policy refuse it.
const probe = (window.__probe = {
  violations: [],
  inline: null,
  worker: null,
  stored: localStorage.getItem("quorvane.probe.v1"),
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
