// The status bar: save indicator, bound file, cursor position and line
// ending, tab count. It draws from the workspace state and from the
// editor's cursor.
import { $ } from "./bridge.js";
import { activeTab, getState, subscribe, withPeer } from "./workspace.js";
import { focusEditor, onCursor } from "./editor.js";
import { stopLive } from "./live.js";

const statusSave = $("status-save");
const statusSaveText = $("status-save-text");
const statusPos = $("status-pos");
const statusEol = $("status-eol");
const statusTabs = $("status-tabs");
const statusFile = $("status-file");
const statusAnnounce = $("status-announce");
const statusLive = $("status-live");
const statusLiveText = $("status-live-text");

// The save state is announced once a burst of typing is saved and the keys
// have rested this long, never per key; an error at once.
const ANNOUNCE_SAVED_AFTER_MS = 1000;
let announceTimer = null;

function announce(text) {
  statusAnnounce.textContent = text;
}

function announceSave(state, previous) {
  if (state.notSaved !== previous.notSaved) {
    clearTimeout(announceTimer);
    announceTimer = null;
    announce(state.notSaved !== null ? "Not saved: " + state.notSaved : "All changes saved");
    return;
  }
  if (state.save === previous.save || state.notSaved !== null) return;
  clearTimeout(announceTimer);
  announceTimer = null;
  if (state.save === "error") {
    announce("Save error: your latest changes are not saved yet");
  } else if (state.save === "saved" && previous.save !== "saved") {
    announceTimer = setTimeout(() => {
      announceTimer = null;
      announce("All changes saved");
    }, ANNOUNCE_SAVED_AFTER_MS);
  } else if (state.save === "saving" && statusAnnounce.textContent !== "") {
    // What was said last is stale now; the next announcement must be heard
    // even when its words are the same.
    announce("");
  }
}

// The part of a path after its last "/", or the whole path without one.
function fileName(path) {
  const i = path.lastIndexOf("/");
  return i < 0 ? path : path.slice(i + 1);
}

function drawSave(state) {
  // The disk refusing the service's writes outweighs anything the page
  // itself knows of its saves.
  const save = state.notSaved !== null ? "error" : state.save;
  const className = "status-indicator status-indicator--" + save;
  if (statusSave.className !== className) statusSave.className = className;
  const title = state.notSaved !== null ? "Not saved: " + state.notSaved : "";
  if (statusSave.title !== title) statusSave.title = title;
  let text = "save error";
  if (state.notSaved !== null) {
    text = title;
  } else if (state.save === "saving") {
    text = "saving…";
  } else if (state.save === "saved") {
    const time = state.savedAt
      ? " " + state.savedAt.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" })
      : "";
    text = "saved" + time;
  }
  if (statusSaveText.textContent !== text) statusSaveText.textContent = text;
}

function drawFile(state) {
  const tab = activeTab(state);
  if (!tab || !tab.file_path) {
    statusFile.hidden = true;
    return;
  }
  const dirty = Boolean(tab.file_is_dirty);
  statusFile.textContent = (dirty ? "● " : "✓ ") + fileName(tab.file_path);
  statusFile.classList.toggle("status-file--dirty", dirty);
  statusFile.title = tab.file_path;
  statusFile.hidden = false;
}

// "Editing together with …" and the way to stop, while the tab shown is live.
function drawLive(state) {
  const id = state.activeId;
  const live = id !== null && Object.hasOwn(state.live, id);
  statusLive.hidden = !live;
  statusLiveText.textContent = live ? "⇄ Editing together " + withPeer(state.live[id]) : "";
}

function draw(state, previous) {
  if (state.live !== previous.live || state.activeId !== previous.activeId) drawLive(state);
  if (state.save !== previous.save || state.savedAt !== previous.savedAt || state.notSaved !== previous.notSaved) {
    drawSave(state);
  }
  announceSave(state, previous);
  if (state.tabs !== previous.tabs || state.activeId !== previous.activeId) {
    const n = state.tabs.length;
    statusTabs.textContent = n + " tab" + (n === 1 ? "" : "s");
    drawFile(state);
  }
}

// line and column are zero-based; the column counts UTF-16 code units.
function drawCursor({ line, column, eol }) {
  const text = "Ln " + (line + 1) + ", Col " + (column + 1);
  if (statusPos.textContent !== text) statusPos.textContent = text;
  if (statusEol.textContent !== eol) statusEol.textContent = eol;
}

export function bindStatusBar() {
  subscribe(draw);
  $("status-live-stop").addEventListener("click", () => {
    const id = getState().activeId;
    if (id !== null) stopLive(id);
    focusEditor();
  });
  onCursor(drawCursor);
}
