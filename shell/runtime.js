// Served by the window shell at /_shell/runtime.js: window.jotwick.runtime
// (events and window commands) and the drag regions of the frameless window.
(() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.jotwickWindow;
  if (!handler) return;
  const send = (command) => handler.postMessage(command);

  const subscribers = new Map();  // event name -> Set of callbacks
  function on(name, callback) {
    let set = subscribers.get(name);
    if (!set) subscribers.set(name, (set = new Set()));
    const entry = (value) => callback(value);  // one entry per subscription
    set.add(entry);
    return () => { set.delete(entry); };
  }

  // The shell calls this with the event's name and its value as JSON text;
  // the value is parsed here, never evaluated.
  function deliver(name, json) {
    const set = subscribers.get(name);
    if (!set || set.size === 0) return;
    const value = JSON.parse(json);
    for (const callback of [...set]) {
      try {
        callback(value);
      } catch (e) {
        console.error("Jotwick: event " + name + ": " + e);
      }
    }
  }
  Object.defineProperty(window, "__jotwickDeliver", { value: deliver });

  // Drag regions: the custom property inherits, so the target's computed
  // value already says whether an ancestor marked it and no descendant
  // unmarked it. The move starts only once the pointer has travelled, so a
  // plain click stays a click.
  const inDragRegion = (el) => el instanceof Element &&
      getComputedStyle(el).getPropertyValue("--jotwick-drag").trim() === "drag";
  let pressed = null;
  document.addEventListener("mousedown", (e) => {
    pressed = (e.button === 0 && e.detail < 2 && inDragRegion(e.target))
        ? { x: e.screenX, y: e.screenY } : null;
  }, true);
  document.addEventListener("mousemove", (e) => {
    if (!pressed) return;
    if ((e.buttons & 1) === 0) { pressed = null; return; }
    if (Math.abs(e.screenX - pressed.x) + Math.abs(e.screenY - pressed.y) < 4) return;
    pressed = null;
    send("drag");
  }, true);
  document.addEventListener("mouseup", () => { pressed = null; }, true);
  document.addEventListener("dblclick", (e) => {
    if (e.button === 0 && inDragRegion(e.target)) send("toggle-maximize");
  }, true);

  // Every way out asks the page first (the shell calls this and waits for
  // it while it hears from the page at least once a second): once the key
  // presses the window had taken when the quit began have all arrived here
  // (`keys`; the window hands them on one at a time, each after the one
  // before was handled, which on a busy machine takes a while), the page
  // hands its unsent edits to the service. Each key that arrives meanwhile
  // tells the shell the page is still at it; a key that does not come
  // within KEY_GAP_MS is taken for lost.
  const KEY_GAP_MS = 600;
  let keysSeen = 0;
  let quitWaiting = false;
  window.addEventListener("keydown", () => {
    keysSeen++;
    if (quitWaiting) send("quit-progress");
  }, true);
  let beforeQuit = null;
  Object.defineProperty(window, "__jotwickBeforeQuit", {
    value: async (keys = 0) => {
      quitWaiting = true;
      let seen = keysSeen;
      let until = performance.now() + KEY_GAP_MS;
      while (keysSeen < keys && performance.now() < until) {
        await new Promise((r) => setTimeout(r, 10));
        if (keysSeen !== seen) {
          seen = keysSeen;
          until = performance.now() + KEY_GAP_MS;
        }
      }
      quitWaiting = false;
      // The editor takes a key's text in the task after its keydown.
      await new Promise((r) => setTimeout(r, 0));
      if (beforeQuit) await beforeQuit();
    },
  });

  const ns = window.jotwick || {};
  ns.runtime = Object.freeze({
    on,
    minimize: () => send("minimize"),
    toggleMaximize: () => send("toggle-maximize"),
    // Quits as every other way out does: the page's edits, then the write.
    quit: () => send("quit"),
    // Ends without the write, after a quit whose write failed.
    quitAnyway: () => send("quit-anyway"),
    // `fn` (async) runs when a quit begins, from wherever it came.
    onBeforeQuit: (fn) => { beforeQuit = fn; },
  });
  window.jotwick = ns;
})();
