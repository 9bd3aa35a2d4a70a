// Served by the window shell at /_shell/bridge.js: window.jotwick.App, one
// promise-returning function per service method, over the shell's message
// handler "jotwickCall". The build puts JOTWICK_METHODS, the names in the
// service's dispatch table, in front of this file.
(() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.jotwickCall;
  if (!handler) return;

  // Arguments are strings and integers, and arrays of them one level deep
  // (SaveTabEdits' [from, to, insert] changes); nothing else survives the
  // trip as the same value.
  function plain(a, depth) {
    if (typeof a === "string" || Number.isSafeInteger(a)) return true;
    return depth < 2 && Array.isArray(a) && a.every((x) => plain(x, depth + 1));
  }

  // A rejection: an Error with the message to show and the code to decide
  // on ("bridge" when the call could not be made at all).
  function failure(message, code) {
    const err = new Error(message);
    err.code = code;
    return err;
  }

  // Large answers arrive on their own, just before the reply that names
  // them "#<token>" (the shell waits for this function's true first).
  const kept = new Map();
  Object.defineProperty(window, "__jotwickKeepAnswer", {
    value: (token, json) => {
      if (!Number.isSafeInteger(token) || typeof json !== "string") return false;
      kept.set(token, json);
      return true;
    },
  });
  function answer(json) {
    if (json[0] !== "#") return json;
    const token = Number(json.slice(1));
    const text = kept.get(token);
    kept.delete(token);
    if (text === undefined) throw failure("an answer did not reach the page", "bridge");
    return text;
  }

  // The shell answers with the result's JSON text, "null" for a method
  // without result, or rejects with {"code","message"} as JSON text.
  function call(method, args) {
    if (!args.every((a) => plain(a, 0))) {
      return Promise.reject(failure(method + ": bad arguments", "bridge"));
    }
    return handler.postMessage({ method, args: JSON.stringify(args) }).then(
      (json) => (json === "null" ? undefined : JSON.parse(answer(json))),
      (reason) => {
        const text = typeof reason === "string" ? reason
            : (reason && reason.message) || String(reason);
        let r = null;
        try {
          r = JSON.parse(text);
        } catch {
          // A reason from the engine itself, not from the shell.
        }
        if (r && typeof r.code === "string" && typeof r.message === "string") {
          throw failure(r.message, r.code);
        }
        throw failure(text, "bridge");
      });
  }

  const app = {};
  for (const name of JOTWICK_METHODS) app[name] = (...args) => call(name, args);
  const ns = window.jotwick || {};
  ns.App = Object.freeze(app);
  window.jotwick = ns;
})();
