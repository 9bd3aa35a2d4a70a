// The title bar's window buttons, and the window's activity for what should
// rest while it is in the background.
import { $, runtime } from "./bridge.js";

function call(name) {
  const rt = runtime();
  if (rt && typeof rt[name] === "function") rt[name]();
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

  const root = document.documentElement;
  root.classList.toggle("window-inactive", !document.hasFocus());
  window.addEventListener("blur", () => root.classList.add("window-inactive"));
  window.addEventListener("focus", () => root.classList.remove("window-inactive"));
}
