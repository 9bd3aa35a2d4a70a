// The status bar: save indicator, bound file, cursor position, tab count.
import { $, fileName } from "./bridge.js";
import { activeTab } from "./workspace.js";

const statusSave = $("status-save");
const statusSaveText = $("status-save-text");
const statusPos = $("status-pos");
const statusTabs = $("status-tabs");
const statusFile = $("status-file");

export function setSaveStatus(status) {
  const cls = { saved: "saved", saving: "saving", error: "error" }[status] || "saved";
  const className = "status-indicator status-indicator--" + cls;
  if (statusSave.className !== className) statusSave.className = className;
  if (cls === "saved") {
    const time = new Date().toLocaleTimeString(undefined, {
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
    });
    statusSaveText.textContent = "saved " + time;
  } else if (cls === "saving") {
    if (statusSaveText.textContent !== "saving…") statusSaveText.textContent = "saving…";
  } else {
    statusSaveText.textContent = "save error";
  }
}

export function isSaveStatusSaving() {
  return statusSave.classList.contains("status-indicator--saving");
}

// line and column are zero-based; column counts UTF-16 code units.
export function setCursorStatus(line, column) {
  const text = "Ln " + (line + 1) + ", Col " + (column + 1);
  if (statusPos.textContent !== text) statusPos.textContent = text;
}

export function setTabCount(n) {
  statusTabs.textContent = n + " tab" + (n === 1 ? "" : "s");
}

export function updateFileStatus() {
  const tab = activeTab();
  if (!tab) return;
  if (tab.file_path) {
    const dirty = !!tab.file_is_dirty;
    statusFile.textContent = (dirty ? "● " : "✓ ") + fileName(tab.file_path);
    statusFile.classList.toggle("status-file--dirty", dirty);
    statusFile.title = tab.file_path;
    statusFile.hidden = false;
  } else {
    statusFile.hidden = true;
  }
}
