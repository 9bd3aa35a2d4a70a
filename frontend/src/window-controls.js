// The title bar's window buttons, the page's part of every way out, and the
// window's activity for what should rest while it is in the background.
import { $, runtime } from "./bridge.js";
import { flushUnsent } from "./editor.js";

// Keys typed just before a quit may still be on their way from the window
// to the page, one after the other as the page takes them: once none has
// come for this long, none is left...
const KEYS_SETTLED_MS = 60;
// ...but the window waits a second at most for the page's answer.
const SETTLE_AT_MOST_MS = 600;

let lastKeyAt = -Infinity;

function call(name) {
  const rt = runtime();
  if (rt && typeof rt[name] === "function") rt[name]();
}

// Every way out (this page's close button, Ctrl+Q, the window manager, a
// signal) asks for this first: the keys still coming arrive, then the
// unsent edits reach the service before it writes and the window closes.
async function handOverBeforeQuit() {
  const start = performance.now();
  for (;;) {
    const now = performance.now();
    const quiet = now - lastKeyAt;
    if (quiet >= KEYS_SETTLED_MS || now - start >= SETTLE_AT_MOST_MS) break;
    await new Promise((r) => setTimeout(r, KEYS_SETTLED_MS - quiet));
  }
  await flushUnsent();
}

// Quits as every other way out does.
export function quit() {
  call("quit");
}

// Ends without writing, after a quit whose write failed.
export function quitAnyway() {
  call("quitAnyway");
}

export function bindWindowControls() {
  $("btn-minimize").addEventListener("click", () => call("minimize"));
  $("btn-maximize").addEventListener("click", () => call("toggleMaximize"));
  $("btn-close").addEventListener("click", quit);
  // A press on a window button leaves the focus where it is: keys typed
  // just before may still be on their way, and must reach the editor, not
  // the button.
  for (const id of ["btn-minimize", "btn-maximize", "btn-close"]) {
    $(id).addEventListener("mousedown", (e) => e.preventDefault());
  }
  const rt = runtime();
  if (rt && typeof rt.onBeforeQuit === "function") rt.onBeforeQuit(handOverBeforeQuit);
  const keyCame = () => {
    lastKeyAt = performance.now();
  };
  document.addEventListener("keydown", keyCame, true);
  document.addEventListener("beforeinput", keyCame, true);

  const root = document.documentElement;
  root.classList.toggle("window-inactive", !document.hasFocus());
  window.addEventListener("blur", () => root.classList.add("window-inactive"));
  window.addEventListener("focus", () => root.classList.remove("window-inactive"));
}
