// The autosave: each tab's edits go to the service 50 ms after the last key,
// and at the latest a second after the first key not yet sent, so that
// continuous typing is saved as it goes; the save indicator follows. The
// editor (editor.js) holds the tabs' sessions, each with what its autosave
// last sent and the edits since, and tells this module which one it shows.
import { ChangeSet } from "@codemirror/state";
import { app, errorCode } from "./bridge.js";
import { setSaveStatus } from "./workspace.js";
import { rawChanges, rawLength } from "./plaintext.js";

export const SAVE_DEBOUNCE_MS = 50;
// While input goes on without a pause, a save still goes out this often.
export const SAVE_MAX_WAIT_MS = 1000;

// The editor's side, set once by bindAutosave: `shown()` the session shown,
// `stateOf(s)` a session's editor state as it is now, `forget(s)` for the
// session of a tab the service no longer has.
let editor = null;

export function bindAutosave(hooks) {
  editor = hooks;
}

let saveTimer = null;
let firstUnsentAt = null;
// Saves sent to the service and not answered yet, of any tab.
let savesInFlight = 0;

function cursorLineOf(state) {
  return state.doc.lineAt(state.selection.main.from).number - 1;
}

// The indicator comes to rest at "saved" once no edit waits for its save and
// no save is out.
function settleSaveStatus() {
  if (savesInFlight === 0 && saveTimer === null && editor.shown().pending.empty) setSaveStatus("saved");
}

function cancelSaveTimer() {
  if (saveTimer !== null) {
    clearTimeout(saveTimer);
    saveTimer = null;
  }
}

// Sends 50 ms after the last input, and at the latest a second after the
// first input not yet sent, so that continuous typing is saved as it goes.
export function scheduleSave() {
  const now = performance.now();
  if (firstUnsentAt === null) firstUnsentAt = now;
  cancelSaveTimer();
  setSaveStatus("saving");
  const wait = Math.max(0, Math.min(SAVE_DEBOUNCE_MS, firstUnsentAt + SAVE_MAX_WAIT_MS - now));
  saveTimer = setTimeout(() => {
    saveTimer = null;
    firstUnsentAt = null;
    flushSave();
  }, wait);
}

// Sends session `s`'s unsent edits once its saves before have been answered;
// resolves once the service has answered this one.
export function sendLater(s) {
  s.chain = s.chain.then(() => sendOnce(s));
  return s.chain;
}

// Sends the shown tab's unsent edits now; resolves once the service has
// answered every save of that tab so far.
export function flushSave() {
  return sendLater(editor.shown());
}

// Sends what the editor holds before anything changes which tab it shows or
// what the service holds for it, so that no keystroke is lost or lands in
// another tab.
export async function flushUnsent() {
  cancelSaveTimer();
  firstUnsentAt = null;
  const active = editor.shown();
  if (!active.pending.empty || active.needsWhole) await flushSave();
  else await active.chain;
}

async function sendOnce(s) {
  if (s.id === null) return;
  if (s.pending.empty && !s.needsWhole) {
    // A timer set for keys that a tab switch has sent already finds nothing
    // here; the indicator must not stay at "saving…" for them.
    settleSaveStatus();
    return;
  }
  const st = editor.stateOf(s);
  const changes = s.pending;
  const base = s.sent;
  s.pending = ChangeSet.empty(st.doc.length);
  s.sent = st.doc;
  const line = cursorLineOf(st);
  savesInFlight++;
  try {
    const api = app();
    if (!api) throw Object.assign(new Error("the bridge to the service is unavailable"), { code: "bridge" });
    let sent = false;
    if (!s.needsWhole) {
      try {
        await api.SaveTabEdits(s.id, rawLength(base, s.eol), rawChanges(changes, base, s.eol), rawLength(st.doc, s.eol), line);
        sent = true;
      } catch (err) {
        // The service's text is not what these edits apply to: send it whole.
        if (errorCode(err) !== "stale") throw err;
      }
    }
    if (!sent) {
      const now = editor.stateOf(s);
      s.pending = ChangeSet.empty(now.doc.length);
      s.sent = now.doc;
      s.needsWhole = false;
      await api.SaveTabText(s.id, now.doc.sliceString(0, now.doc.length, s.eol), cursorLineOf(now));
    }
  } catch (err) {
    savesInFlight--;
    if (errorCode(err) === "no_tab") {
      // The tab was closed meanwhile; what it held went with it.
      editor.forget(s);
      settleSaveStatus();
      return;
    }
    s.needsWhole = true;
    console.error("Jotwick: save failed", err);
    setSaveStatus("error");
    return;
  }
  savesInFlight--;
  // Newer input already waiting for its own save keeps it at "saving…".
  settleSaveStatus();
}
