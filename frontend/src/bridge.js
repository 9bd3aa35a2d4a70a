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

// The part of a path after its last "/", or the whole path without one.
export function fileName(path) {
  const i = path.lastIndexOf("/");
  return i < 0 ? path : path.slice(i + 1);
}

export const $ = (id) => document.getElementById(id);
