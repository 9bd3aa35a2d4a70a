// The page's entry: binds the controls, waits for the bridge, then shows the
// workspace the service holds, or runs offline when no bridge comes.
import { app, runtime } from "./bridge.js";
import { ws, showState } from "./workspace.js";
import { bindTabbar, renderTabs } from "./tabbar.js";
import { flushSave, focusEditor, showOfflineNotice } from "./editor.js";
import { bindFileDialogs, openDroppedFiles } from "./files.js";
import { bindShareDialog, shareWorkspaceShown, subscribeShareEvents } from "./share.js";
import { bindWindowControls } from "./window-controls.js";
import { bindKeys, enableShortcuts } from "./keys.js";
import { newTab } from "./commands.js";
import { bindNotice, showStartupNotice } from "./notice.js";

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
    showState(await app().GetState());
    shareWorkspaceShown();
  } catch (err) {
    console.error("Jotwick: failed to load state", err);
    renderFallback();
  }
  enableShortcuts();
  if (ws.offline) return;
  showStartupNotice();
  // Files dropped on the window, from the desktop shell.
  const rt = runtime();
  if (rt && typeof rt.on === "function") rt.on("file:dropped", openDroppedFiles);
}

function renderFallback() {
  ws.offline = true;
  ws.state = {
    tabs: [{ id: "fallback", title: "scratch", body: "", cursor_line: 0 }],
    active_index: 0,
    version: 0,
  };
  renderTabs();
  showOfflineNotice();
  // Anything typed while waiting ends, like every later edit, in "save error".
  flushSave();
}

function start() {
  bindKeys();
  bindTabbar();
  bindFileDialogs();
  bindShareDialog();
  bindWindowControls();
  bindNotice();
  document.getElementById("btn-new-tab").addEventListener("click", newTab);
  // Keys typed before the workspace arrives go into the editor and are
  // added to the tab it then shows.
  focusEditor();
  startupWait();
  subscribeShareEvents();
}

// A module runs after the document is parsed; wait for DOMContentLoaded only
// when it has not fired yet.
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();
