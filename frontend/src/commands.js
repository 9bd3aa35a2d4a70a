// What the user asks of the workspace: switch, add, close, reopen and rename
// tabs, open a file into a tab, save a tab to a file. Each names its tab by
// id, sends the editor's unsent text to the tab it was typed in first, makes
// one call, and shows the workspace the service answers with.
import { app, errorCode, errorText } from "./bridge.js";
import { activeTab, getState, showWorkspace as assignWorkspace, tabIndex } from "./workspace.js";
import { flushUnsent, replaceTabText, whenShown } from "./editor.js";

// Commands run one after another: calls are served concurrently, so two
// quick switches could otherwise be answered, and drawn, in either order.
let queue = Promise.resolve();

function enqueue(fn) {
  const run = queue.then(fn);
  queue = run.catch(() => {});
  return run;
}

// Resolves once every command asked for so far has been carried out.
export function commandsDone() {
  return queue;
}

// Shows the service's answer, and settles once the editor shows its active
// tab, so that a command is done when the user sees its outcome.
function showWorkspace(ws) {
  assignWorkspace(ws);
  return whenShown();
}

async function call(what, method, ...args) {
  try {
    return await app()[method](...args);
  } catch (err) {
    console.error("Jotwick: " + what + " failed", err);
    return null;
  }
}

export function switchTab(id) {
  return enqueue(async () => {
    if (id === getState().activeId || tabIndex(id) < 0) return;
    await flushUnsent();
    const ws = await call("switch tab", "ActivateTab", id);
    if (ws) await showWorkspace(ws);
  });
}

// The tab `delta` places after the active one, round the ends.
export function stepTab(delta) {
  const { tabs } = getState();
  const n = tabs.length;
  if (n === 0) return Promise.resolve();
  const i = tabIndex(getState().activeId);
  return switchTab(tabs[(((i + delta) % n) + n) % n].id);
}

export function switchToNumber(n) {
  const tab = getState().tabs[n];
  return tab ? switchTab(tab.id) : Promise.resolve();
}

export function newTab() {
  return enqueue(async () => {
    await flushUnsent();
    const ws = await call("new tab", "AddTab");
    if (ws) await showWorkspace(ws);
  });
}

export function closeTab(id) {
  return enqueue(async () => {
    if (tabIndex(id) < 0) return;
    await flushUnsent();
    const ws = await call("close tab", "CloseTabById", id);
    if (!ws) return;
    // The only tab is emptied, not removed: its text is gone.
    if (ws.tabs.some((t) => t.id === id)) replaceTabText(id, "", "closed");
    await showWorkspace(ws);
  });
}

export function closeActiveTab() {
  const tab = activeTab();
  return tab ? closeTab(tab.id) : Promise.resolve();
}

// Brings back the most recently closed tab, active. With nothing to reopen
// the service answers with the workspace as it is, and the page stays as it
// was: the editor keeps its cursor and nothing is redrawn.
export function reopenClosedTab() {
  return enqueue(async () => {
    await flushUnsent();
    const before = getState().tabs.length;
    const ws = await call("reopen tab", "ReopenTab");
    if (ws && ws.tabs.length !== before) await showWorkspace(ws);
  });
}

async function moveTabNow(id, to) {
  const from = tabIndex(id);
  if (from < 0 || from === to) return;
  const ws = await call("move tab", "MoveTab", id, to);
  if (ws) await showWorkspace(ws);
}

// Moves the tab `id` to position `to`; the active tab stays active.
export function moveTab(id, to) {
  return enqueue(() => moveTabNow(id, to));
}

// Moves the active tab `delta` places along the bar, stopping at the ends.
// The place is reckoned when the move's turn comes, from where the moves
// before it left the tab, so that quick presses each count.
export function moveActiveTab(delta) {
  return enqueue(async () => {
    const tab = activeTab();
    if (!tab) return;
    await moveTabNow(tab.id, Math.max(0, Math.min(getState().tabs.length - 1, tabIndex(tab.id) + delta)));
  });
}

// An empty title gives the service's "tab <n>" (blanks stay blanks); the old title is
// kept when the field was left empty.
export function renameTab(id, title) {
  return enqueue(async () => {
    const ws = await call("rename tab", "RenameTabById", id, title);
    if (ws) await showWorkspace(ws);
  });
}

// Opens the file at `path` into the active tab when it holds nothing, else
// into a new tab. Answers "" when it is open, else the reason to show.
export function openFile(path) {
  return enqueue(async () => {
    const tab = activeTab();
    if (!tab) return "";
    await flushUnsent();
    let opened;
    try {
      opened = await app().OpenFileInTab(tab.id, path);
    } catch (err) {
      if (errorCode(err) === "bridge") console.error("Jotwick: open failed", err);
      return errorText(err);
    }
    replaceTabText(opened.id, opened.text);
    await showWorkspace(opened.workspace);
    return "";
  });
}

// Save As: the active tab's text to `path`, which it is then bound to and
// named after. Answers "" when saved, else the reason to show.
export function saveActiveTabAs(path) {
  return saveWith("SaveTabAs", path);
}

// Save: the active tab's text over its bound file. Answers "" when saved,
// else the reason to show.
export function saveActiveTab() {
  return saveWith("SaveTabToFile");
}

function saveWith(method, ...args) {
  return enqueue(async () => {
    const tab = activeTab();
    if (!tab) return "";
    // The service writes the text it holds, so it must hold every key.
    await flushUnsent();
    try {
      await showWorkspace(await app()[method](tab.id, ...args));
      return "";
    } catch (err) {
      if (errorCode(err) === "bridge") console.error("Jotwick: save failed", err);
      return errorText(err);
    }
  });
}

// The service's workspace, after something outside the page's own commands
// changed it (a tab received by a share).
export function refreshWorkspace() {
  return enqueue(async () => {
    await flushUnsent();
    const ws = await call("load the workspace", "Workspace");
    if (ws) await showWorkspace(ws);
  });
}
