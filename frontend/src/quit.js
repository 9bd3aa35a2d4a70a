// What the page hears of the service's writes to the disk, and the quit
// that could not write: the status bar says "Not saved: <reason>" while
// writes fail, and a quit whose write failed leaves the window open with a
// dialog that gives the reason and offers Retry and Quit Anyway.
import { $, app, whenRuntime } from "./bridge.js";
import { flushUnsent, focusEditor } from "./editor.js";
import { setDialogShown } from "./modal.js";
import { getState, setNotSaved } from "./workspace.js";
import { quit, quitAnyway } from "./window-controls.js";

const dialog = $("quit-modal");
const reason = $("quit-modal-reason");
const retry = $("quit-modal-retry");

function hide() {
  setDialogShown(dialog, false);
  focusEditor();
}

// Escape: the window stays, and the status bar keeps saying that nothing
// is saved.
export function closeQuitDialog() {
  if (!dialog.hidden) hide();
}

function show(message) {
  reason.textContent = message;
  setDialogShown(dialog, true);
  retry.focus();
}

export function bindQuitDialog() {
  retry.addEventListener("click", () => {
    // The same way out again: if the write fails once more, the dialog
    // comes back with the reason.
    hide();
    quit();
  });
  $("quit-modal-anyway").addEventListener("click", quitAnyway);
}

const notSavedOf = (s) => (s && s.code === "not_saved" ? String(s.message) : null);

export function subscribeSaveEvents() {
  whenRuntime(async (rt) => {
    // Every way out (the close button, Ctrl+Q, the window manager, a
    // signal) asks for this first, once the keys typed before it have
    // arrived: the unsent edits reach the service before it writes. Taken
    // once the runtime is there, which may be after the page started.
    if (typeof rt.onBeforeQuit === "function") rt.onBeforeQuit(flushUnsent);
    // {"code":"saved"} or {"code":"not_saved","message":…}
    let told = 0;
    rt.on("save:status", (s) => {
      told++;
      setNotSaved(notSavedOf(s));
    });
    rt.on("quit:failed", (s) => {
      const message = String((s && s.message) || "");
      setNotSaved(message);
      show(message);
    });
    // Writes may have started failing before this page was there to hear
    // it (a page loaded again); an event that comes meanwhile is newer.
    const service = app();
    if (!service || !service.SaveStatus) return;
    try {
      const s = await service.SaveStatus();
      if (told === 0) setNotSaved(notSavedOf(s));
    } catch (err) {
      console.error("Jotwick: save status:", err);
    }
  }, () => getState().offline);
}
