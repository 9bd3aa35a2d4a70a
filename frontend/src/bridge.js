// The service binding and the page runtime, looked up at each use: both may
// arrive after the page has started.

export function app() {
  return window.jotwick && window.jotwick.App;
}

export function runtime() {
  return window.jotwick && window.jotwick.runtime;
}

const RUNTIME_POLL_MS = 100;

// Calls `fn(runtime)` once the page runtime is there, to subscribe to the
// service's events; gives up when `gaveUp()` says no runtime will come.
export function whenRuntime(fn, gaveUp) {
  const timer = setInterval(() => {
    if (gaveUp()) return clearInterval(timer);
    const rt = runtime();
    if (!rt || typeof rt.on !== "function") return;
    clearInterval(timer);
    fn(rt);
  }, RUNTIME_POLL_MS);
}

export function errorText(err) {
  return err && err.message ? err.message : String(err);
}

// What the page decides on when a call fails: the service's code ("no_tab",
// "stale", "io", "refused"), or "bridge" when the call was not made at all.
export function errorCode(err) {
  return (err && err.code) || "bridge";
}

export const $ = (id) => document.getElementById(id);
