// The one keyboard router of the page. Escape closes a shown dialog from the
// start; the shortcuts work once the workspace is shown (or offline mode has
// begun). The editor's own keys (editing, undo, find) are the editor's; a
// shortcut that changes the tab first sends what was typed to its own tab.
import { getState } from "./workspace.js";
import { editorHasFocus, openFind } from "./editor.js";
import { closeActiveTab, newTab, reopenClosedTab, stepTab, switchToNumber } from "./commands.js";
import { closeFileDialogs, fileDialogShown, handleSave, openOpenModal, openSaveAsModal } from "./files.js";
import { closeShareModal, isShareShown } from "./share.js";
import { dismissNotice } from "./notice.js";
import { isRenaming } from "./tabbar.js";

let shortcutsOn = false;

export function enableShortcuts() {
  shortcutsOn = true;
}

function dialogShown() {
  return fileDialogShown() || isShareShown();
}

// Escape closes the dialog that is shown; with none, it dismisses the notice.
function onEscape() {
  if (!dialogShown()) dismissNotice();
  closeFileDialogs();
  if (isShareShown()) closeShareModal();
}

function onShortcut(e) {
  if (isRenaming() || dialogShown()) return;
  if (!(e.ctrlKey || e.metaKey)) return;

  // Shift turns the letter upper case on most layouts ("S"), so letters are
  // compared in lower case or Ctrl+Shift+S could never match. The desktop web
  // view names Shift+Tab's key "Unidentified"; its code still says Tab.
  const key =
    e.key === "Unidentified" && e.code === "Tab" ? "Tab" : e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const act = (fn) => {
    e.preventDefault();
    fn();
  };

  if (key === "n") return act(newTab);
  if (key === "w") return act(closeActiveTab);
  if (key === "o") return act(openOpenModal);
  if (key === "s" && !e.shiftKey) return act(handleSave);
  if (key === "s") return act(openSaveAsModal);
  if (key === "t" && e.shiftKey) return act(reopenClosedTab);
  if (key === "Tab" && !e.shiftKey) return act(() => stepTab(1));
  if (key === "Tab") return act(() => stepTab(-1));
  // In the editor (and its find panel) Ctrl/Cmd+arrows keep their editing
  // meaning, and the editor opens its own find panel.
  const inEditor = editorHasFocus();
  if (key === "ArrowRight" && !e.shiftKey && !inEditor) return act(() => stepTab(1));
  if (key === "ArrowLeft" && !e.shiftKey && !inEditor) return act(() => stepTab(-1));
  if (key === "f" && !e.shiftKey && !e.altKey && !inEditor) return act(openFind);
  if (key.length === 1 && key >= "1" && key <= "9") {
    const n = key.charCodeAt(0) - "1".charCodeAt(0);
    // A digit with no tab behind it keeps its default.
    if (n < getState().tabs.length) act(() => switchToNumber(n));
  }
}

export function bindKeys() {
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape") onEscape();
    if (shortcutsOn) onShortcut(e);
  });
}
