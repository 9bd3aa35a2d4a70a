// Served by the window shell at /_shell/bridge.js: window.jotwick.App, one
// promise-returning function per service method, over the shell's message
// handler "jotwickCall".
(() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.jotwickCall;
  if (!handler) return;

  const methods = [
    "GetState", "SaveTab", "SaveTabChanges", "NewTab", "CloseTab", "ReopenClosedTab",
    "SetActiveTab", "RenameTab",
    "GetStorageDir", "GetLastError", "GetTabFilePath",
    "OpenFile", "SaveFileAs", "SaveCurrentFile", "BindFile",
    "ShareSend", "ShareReceive", "ShareCancel", "TakeShareLink", "GetShareQrCode",
    "TakeStartupNotice",
    // Served by the shell itself: the desktop's file chooser.
    "ChooseFile",
  ];

  // Arguments are strings and integers, and arrays of them one level deep
  // (SaveTabChanges' [from, to, insert] changes); nothing else survives the
  // trip as the same value.
  function plain(a, depth) {
    if (typeof a === "string" || Number.isSafeInteger(a)) return true;
    return depth < 2 && Array.isArray(a) && a.every((x) => plain(x, depth + 1));
  }

  // The shell answers with the result's JSON text, "null" for a method
  // without result, or rejects with the reason.
  function call(method, args) {
    if (!args.every((a) => plain(a, 0))) {
      return Promise.reject(new Error(method + ": bad arguments"));
    }
    return handler.postMessage({ method, args: JSON.stringify(args) }).then(
      (json) => (json === "null" ? undefined : JSON.parse(json)),
      (reason) => {
        throw new Error(typeof reason === "string" ? reason
            : (reason && reason.message) || String(reason));
      });
  }

  const app = {};
  for (const name of methods) app[name] = (...args) => call(name, args);
  const ns = window.jotwick || {};
  ns.App = Object.freeze(app);
  window.jotwick = ns;
})();
