// The page's entry: binds the controls, waits for the bridge, then shows the
// workspace the service holds, or runs offline when no bridge comes.
import { app, runtime } from "./bridge.js";
import { getState, goOffline, showWorkspace } from "./workspace.js";
import { flushSave, focusEditor, showOfflineNotice } from "./editor.js";
import { bindTabbar } from "./tabbar.js";
import { bindStatusBar } from "./status.js";
import { bindFileDialogs, openDroppedFiles } from "./files.js";
import { bindShareDialog, shareWorkspaceShown, subscribeShareEvents } from "./share.js";
import { bindWindowControls } from "./window-controls.js";
import { bindKeys, enableShortcuts } from "./keys.js";
import { bindNotice, showStartupNotice } from "./notice.js";
import { subscribeLiveEvents } from "./live.js";
import { bindPalette } from "./palette.js";
import { bindGoToLine } from "./gotoline.js";
import { bindZoom, loadZoom } from "./zoom.js";
import { bindKeysOverlay } from "./keys-overlay.js";
import { followDesktopScheme } from "./theme.js";
import { bindModals } from "./modal.js";
import { bindQuitDialog, subscribeSaveEvents } from "./quit.js";

const STARTUP_POLL_MS = 50;
// Polls that may find the bridge missing; the one after them gives up.
const STARTUP_MAX_MISSES = 50;

function startupWait() {
  let misses = 0;
  const timer = setInterval(() => {
    if (app() || misses > STARTUP_MAX_MISSES) {
      clearInterval(timer);
      init();
      return;
    }
    misses++;
  }, STARTUP_POLL_MS);
}

async function init() {
  try {
    // Both asked at once; the tabs are drawn, at their text size, in the
    // same task that turns the shortcuts on, so no key pressed once they
    // show is lost.
    const zoom = loadZoom();
    const ws = await app().Workspace();
    await zoom;
    showWorkspace(ws);
    shareWorkspaceShown();
  } catch (err) {
    console.error("Jotwick: failed to load state", err);
    goOffline();
    showOfflineNotice();
    // Anything typed while waiting ends, like every later edit, in "save error".
    flushSave();
  }
  enableShortcuts();
  if (getState().offline) return;
  showStartupNotice();
  // Files dropped on the window, from the desktop shell.
  const rt = runtime();
  if (rt && typeof rt.on === "function") rt.on("file:dropped", openDroppedFiles);
}

function start() {
  bindKeys();
  bindTabbar();
  bindStatusBar();
  bindFileDialogs();
  bindShareDialog();
  bindWindowControls();
  bindNotice();
  bindPalette();
  bindGoToLine();
  bindZoom();
  bindKeysOverlay();
  bindQuitDialog();
  followDesktopScheme();
  bindModals();
  // Keys typed before the workspace arrives go into the editor and are
  // added to the tab it then shows.
  focusEditor();
  startupWait();
  subscribeShareEvents();
  subscribeLiveEvents();
  subscribeSaveEvents();
}

// A module runs after the document is parsed; wait for DOMContentLoaded only
// when it has not fired yet.
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();
