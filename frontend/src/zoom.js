// The editor's text size: steps between 50% and 300%, kept by the service
// in the settings file so that it survives a restart. The status bar shows
// it while it is not 100%; a click there sets it back.
import { $, app } from "./bridge.js";
import { editorView } from "./editor.js";

const statusZoom = $("status-zoom");
let zoom = 100;
let steps = [100];
// Settles once the kept size is known; keys pressed before wait for it, so
// that a step is taken from the kept size and not from 100%.
let ready = Promise.resolve();
// Changes go out one after another, each from the size the last one set.
let chain = Promise.resolve();

function apply(percent) {
  zoom = percent;
  document.documentElement.style.setProperty("--editor-zoom", String(percent / 100));
  statusZoom.hidden = percent === 100;
  statusZoom.textContent = percent + "%";
  statusZoom.setAttribute("aria-label", "Text size " + percent + "%, click for 100%");
  editorView.requestMeasure();
}

function adopt(settings) {
  if (Array.isArray(settings.zoomSteps) && settings.zoomSteps.length) steps = settings.zoomSteps;
  apply(settings.editorZoom);
}

// Reads the kept size; called once the service is there.
export function loadZoom() {
  ready = (async () => {
    try {
      adopt(await app().Settings());
    } catch (err) {
      console.error("Jotwick: reading the settings failed", err);
    }
  })();
  return ready;
}

function setZoom(percent) {
  chain = chain
    .then(() => ready)
    .then(async () => {
      const want = typeof percent === "function" ? percent() : percent;
      if (want === zoom) return;
      apply(want);
      try {
        adopt(await app().SetEditorZoom(want));
      } catch (err) {
        console.error("Jotwick: keeping the text size failed", err);
      }
    });
  return chain;
}

// One step larger (`delta` 1) or smaller (-1), stopping at the ends.
export function zoomBy(delta) {
  return setZoom(() => {
    let i = steps.indexOf(zoom);
    if (i < 0) i = steps.findIndex((s) => s >= zoom);
    return steps[Math.max(0, Math.min(steps.length - 1, i + delta))];
  });
}

export function zoomReset() {
  return setZoom(100);
}

export function currentZoom() {
  return zoom;
}

// Ctrl+wheel over the editor: one step per notch, however fine the wheel.
function onWheel(e) {
  if (!(e.ctrlKey || e.metaKey) || e.deltaY === 0) return;
  e.preventDefault();
  zoomBy(e.deltaY < 0 ? 1 : -1);
}

export function bindZoom() {
  $("editor-area").addEventListener("wheel", onWheel, { passive: false });
  statusZoom.addEventListener("click", zoomReset);
}
