// The page-test harness's side of the bridge: a WebSocket to the harness,
// which calls the real service, standing in for the window's message
// handlers "jotwickCall" and "jotwickWindow" and for its event delivery.
// The harness serves the window's own bridge.js after this file (and
// JOTWICK_METHODS, the dispatch table's method names, before it), and the
// window's own runtime.js as the runtime, so window.jotwick.App and
// window.jotwick.runtime are the product's.
(() => {
  const ws = new WebSocket("ws://" + location.host + "/ws");
  const pending = new Map();
  const outbox = [];
  let nextId = 1;
  let closed = false;

  function send(text) {
    if (closed) return false;
    if (ws.readyState === WebSocket.OPEN) ws.send(text);
    else outbox.push(text);
    return true;
  }

  ws.addEventListener("open", () => {
    for (const text of outbox.splice(0)) ws.send(text);
  });
  ws.addEventListener("close", () => {
    closed = true;
    for (const { reject } of pending.values()) reject("service not reachable");
    pending.clear();
  });
  ws.addEventListener("message", (ev) => {
    const msg = JSON.parse(ev.data);
    if (msg.beforeQuit) {
      // As the window asks before it quits: the page's part, then the answer.
      const ask = typeof window.__jotwickBeforeQuit === "function" ? window.__jotwickBeforeQuit() : null;
      Promise.resolve(ask).catch(() => {}).then(() => send("runtime\nbefore-quit-done"));
      return;
    }
    if (msg.event !== undefined) {
      // As the window delivers an event: its name and its value as JSON text.
      if (typeof window.__jotwickDeliver === "function") {
        window.__jotwickDeliver(msg.event, JSON.stringify(msg.data));
      }
      return;
    }
    const call = pending.get(msg.id);
    if (!call) return;
    pending.delete(msg.id);
    // As the window's handler answers: the result's JSON text, or the reason.
    if (msg.ok) call.resolve(JSON.stringify(msg.json));
    else call.reject(msg.error);
  });

  function postMessage({ method, args }) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      if (!send("call\n" + id + "\n" + method + "\n" + args)) {
        pending.delete(id);
        reject("service not reachable");
      }
    });
  }
  // The window's commands are recorded by the harness ("runtime <name>").
  const jotwickWindow = { postMessage: (command) => send("runtime\n" + command) };
  window.webkit = { messageHandlers: { jotwickCall: { postMessage }, jotwickWindow } };
})();
