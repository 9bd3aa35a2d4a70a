// Light or dark with the desktop. The window shell tells the page the
// desktop's colour scheme ("light", "dark" or "default") as the event
// "desktop:color-scheme", at load and whenever it changes; a light
// preference switches the page to the light tokens of style.css, anything
// else keeps the dark look.
import { runtime } from "./bridge.js";
import { editorView } from "./editor.js";

function apply(scheme) {
  const light = scheme === "light";
  const root = document.documentElement;
  if (light) root.dataset.theme = "light";
  else delete root.dataset.theme;
  editorView.requestMeasure();
}

export function followDesktopScheme() {
  const rt = runtime();
  if (rt && typeof rt.on === "function") rt.on("desktop:color-scheme", apply);
}
