// The page-test harness's bridge: window.jotwick.App over a WebSocket to the
// harness, which calls the real service. The method names come from the
// service's dispatch table (the harness prepends JOTWICK_METHODS).
(() => {
  const ws = new WebSocket("ws://" + location.host + "/ws");
  const pending = new Map();
  const listeners = new Map();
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
    for (const { reject } of pending.values()) reject(new Error("service not reachable"));
    pending.clear();
  });
  ws.addEventListener("message", (ev) => {
    const msg = JSON.parse(ev.data);
    if (msg.event !== undefined) {
      for (const cb of listeners.get(msg.event) || []) {
        try {
          cb(msg.data);
        } catch (err) {
          console.error(err);
        }
      }
      return;
    }
    const call = pending.get(msg.id);
    if (!call) return;
    pending.delete(msg.id);
    if (msg.ok) call.resolve(msg.json === null ? undefined : msg.json);
    else call.reject(new Error(msg.error));
  });

  // The same arguments as the window's bridge lets through: strings,
  // integers, and arrays of them one level deep.
  function plain(a, depth) {
    if (typeof a === "string" || Number.isSafeInteger(a)) return true;
    return depth < 2 && Array.isArray(a) && a.every((x) => plain(x, depth + 1));
  }

  function call(method, args) {
    if (!args.every((a) => plain(a, 0))) {
      return Promise.reject(new Error(method + ": bad arguments"));
    }
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      if (!send("call\n" + id + "\n" + method + "\n" + JSON.stringify(args))) {
        pending.delete(id);
        reject(new Error("service not reachable"));
      }
    });
  }

  const App = {};
  for (const m of JOTWICK_METHODS) App[m] = (...args) => call(m, args);

  const jotwick = (window.jotwick = window.jotwick || {});
  jotwick.App = App;
  // Shared with runtime.js only.
  Object.defineProperty(jotwick, "_channel", {
    value: {
      send,
      on(name, cb) {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(cb);
        return () => listeners.get(name).delete(cb);
      },
    },
  });
})();
