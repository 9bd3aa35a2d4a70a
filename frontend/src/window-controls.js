// The title bar's window buttons, and the window's activity for what should
// rest while it is in the background.
import { $, runtime } from "./bridge.js";
import { flushUnsent } from "./editor.js";

function call(name) {
  const rt = runtime();
  if (rt && typeof rt[name] === "function") rt[name]();
}

export function bindWindowControls() {
  $("btn-minimize").addEventListener("click", () => call("minimize"));
  $("btn-maximize").addEventListener("click", () => call("toggleMaximize"));
  $("btn-close").addEventListener("click", async () => {
    // Keystrokes not yet sent go out before the service stops, or quitting
    // right after typing would lose them.
    await flushUnsent();
    call("quit");
  });

  const root = document.documentElement;
  root.classList.toggle("window-inactive", !document.hasFocus());
  window.addEventListener("blur", () => root.classList.add("window-inactive"));
  window.addEventListener("focus", () => root.classList.remove("window-inactive"));
}
