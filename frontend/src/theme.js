// Light or dark, and more contrast, with the desktop. The window shell tells
// the page the desktop's colour scheme ("light", "dark" or "default") as the
// event "desktop:color-scheme" and whether it asks for more contrast ("more"
// or "default") as "desktop:contrast", at load and whenever either changes.
// A light preference switches the page to the light tokens of style.css,
// anything else keeps the dark look; more contrast, asked for by the desktop
// or by the engine's own prefers-contrast, switches to the stronger tokens.
import { runtime } from "./bridge.js";
import { editorView } from "./editor.js";

const root = document.documentElement;
const engineAsks = window.matchMedia ? window.matchMedia("(prefers-contrast: more)") : null;
let desktopAsks = false;

function setFlag(name, value) {
  if (value) root.dataset[name] = value;
  else delete root.dataset[name];
  editorView.requestMeasure();
}

function applyScheme(scheme) {
  setFlag("theme", scheme === "light" ? "light" : null);
}

function applyContrast() {
  setFlag("contrast", desktopAsks || (engineAsks && engineAsks.matches) ? "more" : null);
}

export function followDesktopScheme() {
  const rt = runtime();
  if (rt && typeof rt.on === "function") {
    rt.on("desktop:color-scheme", applyScheme);
    rt.on("desktop:contrast", (value) => {
      desktopAsks = value === "more";
      applyContrast();
    });
  }
  if (engineAsks) engineAsks.addEventListener("change", applyContrast);
  applyContrast();
}
