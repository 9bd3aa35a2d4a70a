// The one keyboard router of the page, and the one table of its keys: the
// router acts on the rows of SHORTCUTS and the keys overlay lists the same
// rows, so the list cannot say anything the keys do not do.
//
// Escape closes a shown dialog from the start; the shortcuts work once the
// workspace is shown (or offline mode has begun). The editor's own keys
// (editing, undo, find) are the editor's; a shortcut that changes the tab
// first sends what was typed to its own tab.
import { getState } from "./workspace.js";
import { keyOf } from "./keyname.js";
import { editorHasFocus, openFind } from "./editor.js";
import {
  closeActiveTab,
  moveActiveTab,
  newTab,
  reopenClosedTab,
  stepTab,
  switchToNumber,
} from "./commands.js";
import { closeFileDialogs, handleSave, openOpenModal, openSaveAsModal } from "./files.js";
import { closeShareModal, isShareShown } from "./share.js";
import { dismissNotice } from "./notice.js";
import {
  cancelTabDrag,
  closeTabFrom,
  isDraggingTab,
  isOnTab,
  isRenaming,
  renameTabFrom,
  selectTabFrom,
} from "./tabbar.js";
import { closePalette, openPalette } from "./palette.js";
import { closeGoToLine, isGoToLineShown, openGoToLine } from "./gotoline.js";
import { zoomBy, zoomReset } from "./zoom.js";
import { closeKeysOverlay, openKeysOverlay } from "./keys-overlay.js";
import { closeQuitDialog } from "./quit.js";
import { modalShown } from "./modal.js";

let shortcutsOn = false;

export function enableShortcuts() {
  shortcutsOn = true;
}

// Ctrl (Cmd on a Mac) with the key `key`, Shift as `shift` says ("any": up
// or down); Alt must be up, so that the layout's Alt characters stay typable.
function ctrl(key, { shift = false } = {}) {
  return (e, k) => (e.ctrlKey || e.metaKey) && !e.altKey && (shift === "any" || e.shiftKey === shift) && k === key;
}

// Keys that mean something else while the editor has the focus.
function outsideEditor(match) {
  return (e, k) => !editorHasFocus() && match(e, k);
}

// A key with no modifier pressed on a tab of the tab bar.
function onTab(key) {
  return (e, k) => isOnTab(e) && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey && k === key;
}

// A digit with no tab behind it keeps its default.
function ctrlDigit(e, k) {
  return ctrl(k, { shift: false })(e, k) && k >= "1" && k <= "9" && k.charCodeAt(0) - 49 < getState().tabs.length;
}

// One row per key: its group and label in the overlay, what it does, when it
// applies (a note for the overlay), whether the editor's own binding of it
// comes first while the editor has the focus, and the action.
export const SHORTCUTS = Object.freeze(
  [
    { group: "Tabs", label: "Ctrl+N", what: "New tab", match: ctrl("n"), run: newTab },
    { group: "Tabs", label: "Ctrl+W", what: "Close tab", match: ctrl("w"), run: closeActiveTab },
    {
      group: "Tabs",
      label: "Ctrl+Shift+T",
      what: "Reopen the last closed tab",
      match: ctrl("t", { shift: true }),
      run: reopenClosedTab,
    },
    { group: "Tabs", label: "Ctrl+Tab", what: "Next tab", match: ctrl("Tab"), run: () => stepTab(1) },
    {
      group: "Tabs",
      label: "Ctrl+Shift+Tab",
      what: "Previous tab",
      match: ctrl("Tab", { shift: true }),
      run: () => stepTab(-1),
    },
    {
      group: "Tabs",
      label: "Ctrl+→",
      what: "Next tab",
      when: "outside the editor",
      match: outsideEditor(ctrl("ArrowRight")),
      run: () => stepTab(1),
    },
    {
      group: "Tabs",
      label: "Ctrl+←",
      what: "Previous tab",
      when: "outside the editor",
      match: outsideEditor(ctrl("ArrowLeft")),
      run: () => stepTab(-1),
    },
    {
      group: "Tabs",
      label: "Ctrl+1…9",
      what: "Go to tab 1 to 9",
      match: ctrlDigit,
      run: (e, k) => switchToNumber(k.charCodeAt(0) - 49),
    },
    {
      group: "Tabs",
      label: "Ctrl+Shift+PageUp",
      what: "Move the tab left",
      match: ctrl("PageUp", { shift: true }),
      run: () => moveActiveTab(-1),
    },
    {
      group: "Tabs",
      label: "Ctrl+Shift+PageDown",
      what: "Move the tab right",
      match: ctrl("PageDown", { shift: true }),
      run: () => moveActiveTab(1),
    },
    ...[
      ["←", "ArrowLeft", "Previous tab", (e) => selectTabFrom(e, "previous")],
      ["→", "ArrowRight", "Next tab", (e) => selectTabFrom(e, "next")],
      ["Home", "Home", "First tab", (e) => selectTabFrom(e, "first")],
      ["End", "End", "Last tab", (e) => selectTabFrom(e, "last")],
      ["F2", "F2", "Rename the tab", renameTabFrom],
      ["Delete", "Delete", "Close the tab", closeTabFrom],
    ].map(([label, key, what, run]) => ({ group: "Tab bar", label, what, when: "on a tab", match: onTab(key), run })),
    { group: "Find", label: "Ctrl+P", what: "Find in all tabs", match: ctrl("p"), run: openPalette },
    {
      group: "Find",
      label: "Ctrl+F",
      what: "Find and replace in this tab",
      match: ctrl("f"),
      // In the editor the editor's own key opens the panel.
      run: openFind,
      editorOwns: true,
    },
    { group: "Find", label: "Ctrl+I", what: "Go to line", match: ctrl("i"), run: openGoToLine },
    { group: "Files", label: "Ctrl+O", what: "Open a file", match: ctrl("o"), run: openOpenModal },
    { group: "Files", label: "Ctrl+S", what: "Save to the tab's file", match: ctrl("s"), run: handleSave },
    {
      group: "Files",
      label: "Ctrl+Shift+S",
      what: "Save as",
      match: ctrl("s", { shift: true }),
      run: openSaveAsModal,
    },
    { group: "View", label: "Ctrl+=", what: "Larger text", match: ctrl("="), run: () => zoomBy(1) },
    {
      group: "View",
      label: "Ctrl++",
      what: "Larger text",
      match: ctrl("+", { shift: "any" }),
      run: () => zoomBy(1),
    },
    { group: "View", label: "Ctrl+-", what: "Smaller text", match: ctrl("-"), run: () => zoomBy(-1) },
    { group: "View", label: "Ctrl+0", what: "Text at 100%", match: ctrl("0"), run: zoomReset },
    {
      group: "Help",
      label: "F1",
      what: "These keys",
      match: (e, k) => k === "F1" && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey,
      run: () => openKeysOverlay(SHORTCUTS),
    },
    {
      group: "Help",
      label: "Ctrl+?",
      what: "These keys",
      match: ctrl("?", { shift: "any" }),
      run: () => openKeysOverlay(SHORTCUTS),
    },
  ].map((row) => Object.freeze(row)),
);

// A modal dialog, or the go-to-line field over the editor.
function dialogShown() {
  return modalShown() || isGoToLineShown();
}

// Escape ends a drag, else closes the dialog that is shown; with none, it
// dismisses the notice.
function onEscape() {
  if (isDraggingTab()) {
    cancelTabDrag();
    return;
  }
  if (!dialogShown()) dismissNotice();
  closeFileDialogs();
  if (isShareShown()) closeShareModal();
  closePalette();
  closeGoToLine();
  closeKeysOverlay();
  closeQuitDialog();
}

function onShortcut(e) {
  if (isRenaming() || dialogShown()) return;
  const k = keyOf(e);
  const row = SHORTCUTS.find((r) => r.match(e, k));
  if (!row) return;
  if (row.editorOwns && editorHasFocus()) return;
  e.preventDefault();
  row.run(e, k);
}

export function bindKeys() {
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape") onEscape();
    if (shortcutsOn) onShortcut(e);
  });
}
