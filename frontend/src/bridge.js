// The service binding and the page runtime, looked up at each use: both may
// arrive after the page has started.

export function app() {
  return window.jotwick && window.jotwick.App;
}

export function runtime() {
  return window.jotwick && window.jotwick.runtime;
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
