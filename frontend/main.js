// The page's controller: keeps the page's copy of the workspace, draws the tab
// bar, autosaves the editor, runs the tab commands, the file dialogs and the
// share dialog. The service is the authority; every state it answers with
// replaces the page's copy whole.
//
// Everything that comes from the service or the user (titles, bodies, file
// names, error texts) goes into the page as text, never as markup.

const SAVE_DEBOUNCE_MS = 50;
const STARTUP_POLL_MS = 50;
const STARTUP_MAX_MISSES = 50;
const SHARE_POLL_MS = 100;
const SHARE_CLOSE_DELAY_MS = 2500;
const COPIED_MARK_MS = 1500;
const UNSAVED_COLOR = "#f59e0b";
const SAVED_FILE_COLOR = "#10b981";

// ---- Elements, looked up once ----

const $ = (id) => document.getElementById(id);

const tabbar = $("tabbar");
const btnNewTab = $("btn-new-tab");
const editor = $("editor");
const statusSave = $("status-save");
const statusSaveText = $("status-save-text");
const statusPos = $("status-pos");
const statusTabs = $("status-tabs");
const statusFile = $("status-file");
const btnMinimize = $("btn-minimize");
const btnMaximize = $("btn-maximize");
const btnClose = $("btn-close");
const shareModal = $("share-modal");
const openModal = $("open-modal");
const saveasModal = $("saveas-modal");

const openPathInput = $("open-path-input");
const openModalErr = $("open-modal-err");
const saveasPathInput = $("saveas-path-input");
const saveasModalErr = $("saveas-modal-err");

// ---- Page state ----

let state = { tabs: [], active_index: 0, version: 0 };
let saveTimer = null;
// The tab switch in flight, if any (settles, never rejects).
let switching = null;
// The open rename field's commit guard; a redraw retires it so that the field
// it removes can never commit a second time.
let renameSession = null;

// The service binding, looked up at each use: it may arrive after the page.
function app() {
  return window.jotwick && window.jotwick.App;
}
function runtime() {
  return window.jotwick && window.jotwick.runtime;
}

function activeTab() {
  return state.tabs[state.active_index];
}

// The part of a path after its last "/", or the whole path without one.
function fileName(path) {
  const i = path.lastIndexOf("/");
  return i < 0 ? path : path.slice(i + 1);
}

function isDialogShown() {
  return !shareModal.hidden || !openModal.hidden || !saveasModal.hidden;
}

function hasUnsavedMark(tab) {
  if (tab.file_is_dirty) return true;
  // Any character that trim() would keep, found without copying the text.
  return !tab.file_path && /\S/.test(tab.body || "");
}

// ---- Start-up ----

function startupWait() {
  let misses = 0;
  const timer = setInterval(() => {
    if (app() || misses > STARTUP_MAX_MISSES - 1) {
      clearInterval(timer);
      init();
      return;
    }
    misses++;
  }, STARTUP_POLL_MS);
}

async function init() {
  try {
    state = await app().GetState();
    renderTabs();
    loadActiveTabIntoEditor();
  } catch (err) {
    console.error("Jotwick: failed to load state", err);
    renderFallback();
  }
  document.addEventListener("keydown", onKeyDown);
}

function renderFallback() {
  state = {
    tabs: [{ id: "fallback", title: "scratch", body: "", cursor_line: 0 }],
    active_index: 0,
    version: 0,
  };
  renderTabs();
  editor.placeholder = "Bridge to the Jotwick service is unavailable — running in offline mode.";
}

// ---- Tab bar ----

// Tab buttons by tab id. A redraw updates the buttons it already has, so a
// click, a double-click or keyboard focus that spans a redraw stays on the
// same element.
const tabButtons = new Map();

function tabIndexOf(id) {
  return state.tabs.findIndex((t) => t.id === id);
}

function makeTabButton(id) {
  const btn = document.createElement("button");
  btn.type = "button";
  btn.className = "tab";
  btn.setAttribute("role", "tab");
  btn.setAttribute("aria-controls", "editor");
  btn.id = "tab-" + id;

  const index = document.createElement("span");
  index.className = "tab__index";
  index.setAttribute("aria-hidden", "true");

  const titleEl = document.createElement("span");
  titleEl.className = "tab__title";

  const close = document.createElement("span");
  close.className = "tab__close";
  close.setAttribute("role", "button");
  close.title = "Close tab (Ctrl+W)";
  close.textContent = "×";
  close.addEventListener("click", (e) => {
    e.stopPropagation();
    const i = tabIndexOf(id);
    if (i >= 0) closeTab(i);
  });
  close.addEventListener("dblclick", (e) => e.stopPropagation());

  btn.append(index, titleEl, close);
  btn.addEventListener("click", () => {
    const i = tabIndexOf(id);
    if (i >= 0) switchTab(i);
  });
  btn.addEventListener("dblclick", async () => {
    // The double-click's first click may still be switching to this tab;
    // open the field once that is done.
    await switching;
    const i = tabIndexOf(id);
    if (i >= 0 && tabButtons.get(id) === parts) startRename(btn, titleEl, i);
  });
  const parts = { btn, index, titleEl, close };
  return parts;
}

function renderTabs() {
  if (renameSession) renameSession.done = true;
  renameSession = null;

  const live = new Set(state.tabs.map((t) => t.id));
  for (const [id, parts] of tabButtons) {
    if (!live.has(id)) {
      parts.btn.remove();
      tabButtons.delete(id);
    }
  }

  state.tabs.forEach((tab, i) => {
    let parts = tabButtons.get(tab.id);
    if (!parts) {
      parts = makeTabButton(tab.id);
      tabButtons.set(tab.id, parts);
    }
    const { btn, index, titleEl, close } = parts;
    const title = tab.title || "";
    const active = i === state.active_index;
    btn.classList.toggle("tab--active", active);
    btn.setAttribute("aria-selected", active ? "true" : "false");
    btn.title = title + "\nDouble-click to rename";
    index.textContent = String(i + 1);
    if (hasUnsavedMark(tab)) {
      titleEl.textContent = "● " + title;
      titleEl.style.color = UNSAVED_COLOR;
    } else {
      titleEl.textContent = title;
      titleEl.style.color = "";
    }
    close.setAttribute("aria-label", "Close tab: " + title);
    // A rename left open ends with the redraw.
    const field = btn.querySelector(".tab-rename-input");
    if (field) field.replaceWith(titleEl);

    const at = tabbar.children[i];
    if (at !== btn) tabbar.insertBefore(btn, at);

    if (tab._new) {
      btn.classList.add("tab--entering");
      delete tab._new;
    }
  });

  const n = state.tabs.length;
  statusTabs.textContent = n + " tab" + (n === 1 ? "" : "s");
  keepActiveTabInView();
}

// ---- Tab bar: the active tab stays in view ----
//
// The row scrolls sideways without a scroll bar when its tabs do not fit.
// Every redraw (start-up, switch, new, close, rename, reopen) scrolls it just
// far enough to show the whole active tab, and a little further to show the
// new-tab button too when the active tab is the last one. A vertical mouse
// wheel over the row scrolls it sideways, since many mice have no other way
// to reach the hidden tabs.

const WHEEL_LINE_PX = 40;

function keepActiveTabInView() {
  const btn = tabbar.querySelector(".tab--active");
  if (!btn) return;
  const last = btn.nextElementSibling === btnNewTab ? btnNewTab : btn;
  const pad = parseFloat(getComputedStyle(tabbar).paddingLeft) || 0;
  const bar = tabbar.getBoundingClientRect();
  const left = btn.getBoundingClientRect().left - (bar.left + pad);
  const right = last.getBoundingClientRect().right - (bar.right - pad);
  // Whole pixels, rounded away from the edge: the row scrolls by whole pixels.
  if (left < 0) tabbar.scrollLeft += Math.floor(left);
  else if (right > 0) tabbar.scrollLeft += Math.ceil(Math.min(right, left));
}

function scrollTabbarByWheel(e) {
  // A sideways wheel or Shift+wheel already scrolls the row.
  if (e.deltaY === 0 || Math.abs(e.deltaX) >= Math.abs(e.deltaY)) return;
  if (tabbar.scrollWidth <= tabbar.clientWidth) return;
  const step = e.deltaMode === WheelEvent.DOM_DELTA_LINE ? WHEEL_LINE_PX : 1;
  e.preventDefault();
  tabbar.scrollLeft += e.deltaY * step;
}

tabbar.addEventListener("wheel", scrollTabbarByWheel, { passive: false });
// Widths change when the web fonts arrive and when the window is resized.
window.addEventListener("resize", keepActiveTabInView);
if (document.fonts) document.fonts.ready.then(keepActiveTabInView);

function startRename(btn, titleEl, i) {
  if (btn.querySelector(".tab-rename-input")) return;
  const oldTitle = (state.tabs[i] && state.tabs[i].title) || "";

  const input = document.createElement("input");
  input.type = "text";
  input.className = "tab-rename-input";
  input.maxLength = 32;
  input.value = oldTitle;
  input.setAttribute("aria-label", "Rename tab");
  const session = { done: false };
  renameSession = session;

  const commit = async () => {
    if (session.done) return;
    session.done = true;
    const newTitle = input.value.trim() || oldTitle;
    try {
      state = await app().RenameTab(i, newTitle);
    } catch {
      // A failed rename keeps the old title; the redraw below brings it back.
    }
    renderTabs();
  };

  input.addEventListener("keydown", (e) => {
    e.stopPropagation();
    if (e.key === "Enter") {
      e.preventDefault();
      commit();
    } else if (e.key === "Escape") {
      e.preventDefault();
      session.done = true;
      renderTabs();
    }
  });
  input.addEventListener("blur", commit);
  // Clicks in the field must not reach the tab button (a switch would redraw).
  input.addEventListener("click", (e) => e.stopPropagation());
  input.addEventListener("dblclick", (e) => e.stopPropagation());

  titleEl.replaceWith(input);
  input.focus();
  input.select();
}

// ---- Editor ----

function loadActiveTabIntoEditor() {
  const tab = activeTab();
  if (!tab) return;
  const body = tab.body || "";
  editor.value = body;
  try {
    const line = tab.cursor_line || 0;
    let offset = 0;
    for (let l = 0; l < line; l++) {
      const nl = body.indexOf("\n", offset);
      if (nl < 0) break; // past the last line: stay at its start
      offset = nl + 1;
    }
    editor.setSelectionRange(offset, offset);
  } catch {
    // Placing the cursor is a convenience; the text is in place either way.
  }
  editor.focus();
  updateCursorStatus();
  updateFileStatus();
}

function countLineFeeds(text, end) {
  let n = 0;
  for (let i = text.indexOf("\n"); i >= 0 && i < end; i = text.indexOf("\n", i + 1)) n++;
  return n;
}

function getCursorLine(text = editor.value) {
  return countLineFeeds(text, editor.selectionStart);
}

// Reading the editor's text right after an edit makes the engine build the
// whole text anew, which costs as much as the edit itself in a big tab; while
// a save is pending the save reads it once and updates the position then.
function updateCursorStatusSoon() {
  if (saveTimer === null) updateCursorStatus();
}

function updateCursorStatus(text = editor.value) {
  const pos = editor.selectionStart;
  const line = countLineFeeds(text, pos);
  const col = pos - (text.lastIndexOf("\n", pos - 1) + 1);
  statusPos.textContent = "Ln " + (line + 1) + ", Col " + (col + 1);
}

function cancelSaveTimer() {
  if (saveTimer !== null) {
    clearTimeout(saveTimer);
    saveTimer = null;
  }
}

function scheduleSave() {
  cancelSaveTimer();
  setSaveStatus("saving");
  saveTimer = setTimeout(() => {
    saveTimer = null;
    flushSave();
  }, SAVE_DEBOUNCE_MS);
}

async function flushSave() {
  const index = state.active_index;
  const tab = state.tabs[index];
  if (!tab) return;
  const text = editor.value;
  const line = getCursorLine(text);
  updateCursorStatus(text);
  tab.body = text;
  tab.cursor_line = line;
  try {
    await app().SaveTab(index, text, line);
    // Newer input is already waiting for its own save: stay "saving…".
    if (saveTimer === null) setSaveStatus("saved");
  } catch (err) {
    console.error("Jotwick: save failed", err);
    setSaveStatus("error");
  }
}

// Sends what the editor holds before the editor shows another tab, so that no
// keystroke of the last debounce window is lost or lands in the wrong tab.
async function flushUnsent() {
  cancelSaveTimer();
  const tab = activeTab();
  const body = (tab && tab.body) || "";
  if (editor.value !== body) await flushSave();
}

function setSaveStatus(status) {
  const cls = { saved: "saved", saving: "saving", error: "error" }[status] || "saved";
  statusSave.className = "status-indicator status-indicator--" + cls;
  if (cls === "saved") {
    const time = new Date().toLocaleTimeString(undefined, {
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
    });
    statusSaveText.textContent = "saved " + time;
  } else if (cls === "saving") {
    statusSaveText.textContent = "saving…";
  } else {
    statusSaveText.textContent = "save error";
  }
}

function updateFileStatus() {
  const tab = activeTab();
  if (!tab) return;
  if (tab.file_path) {
    const name = fileName(tab.file_path);
    if (tab.file_is_dirty) {
      statusFile.textContent = "● " + name;
      statusFile.style.color = UNSAVED_COLOR;
    } else {
      statusFile.textContent = "✓ " + name;
      statusFile.style.color = SAVED_FILE_COLOR;
    }
    statusFile.title = tab.file_path;
    statusFile.hidden = false;
  } else {
    statusFile.hidden = true;
  }
}

// ---- Tab commands ----

// Switches run one after another: calls are served concurrently, so two
// quick switches could otherwise be answered, and drawn, in either order.
function switchTab(i) {
  switching = Promise.resolve(switching).then(() => {
    if (i !== state.active_index) return doSwitchTab(i);
  });
  return switching;
}

async function doSwitchTab(i) {
  await flushUnsent();
  try {
    state = await app().SetActiveTab(i);
    renderTabs();
    loadActiveTabIntoEditor();
  } catch (err) {
    console.error("Jotwick: switch tab failed", err);
  }
}

async function newTab() {
  await flushUnsent();
  try {
    const next = await app().NewTab();
    next.tabs[next.tabs.length - 1]._new = true;
    state = next;
    renderTabs();
    loadActiveTabIntoEditor();
  } catch (err) {
    console.error("Jotwick: new tab failed", err);
  }
}

async function closeTab(i) {
  await flushUnsent();
  try {
    state = await app().CloseTab(i);
    renderTabs();
    loadActiveTabIntoEditor();
  } catch (err) {
    console.error("Jotwick: close tab failed", err);
  }
}

function stepTab(delta) {
  const n = state.tabs.length;
  if (n === 0) return;
  switchTab((((state.active_index + delta) % n) + n) % n);
}

// ---- Keyboard ----

function onKeyDown(e) {
  const focused = document.activeElement;
  if (focused && focused.classList && focused.classList.contains("tab-rename-input")) return;
  if (isDialogShown()) return;
  if (!(e.ctrlKey || e.metaKey)) return;

  // Shift turns the letter upper case on most layouts ("S"), so letters are
  // compared in lower case or Ctrl+Shift+S could never match. The desktop web
  // view names Shift+Tab's key "Unidentified"; its code still says Tab.
  const key =
    e.key === "Unidentified" && e.code === "Tab"
      ? "Tab"
      : e.key.length === 1
        ? e.key.toLowerCase()
        : e.key;
  const act = (fn) => {
    e.preventDefault();
    fn();
  };

  if (key === "n") return act(newTab);
  if (key === "w") return act(() => closeTab(state.active_index));
  if (key === "o") return act(openOpenModal);
  if (key === "s" && !e.shiftKey) return act(handleSave);
  if (key === "s") return act(openSaveAsModal);
  if (key === "Tab" && !e.shiftKey) return act(() => stepTab(1));
  if (key === "Tab") return act(() => stepTab(-1));
  const editorFocused = document.activeElement === editor;
  if (key === "ArrowRight" && !e.shiftKey && !editorFocused) return act(() => stepTab(1));
  if (key === "ArrowLeft" && !e.shiftKey && !editorFocused) return act(() => stepTab(-1));
  if (key.length === 1 && key >= "1" && key <= "9") {
    const target = key.charCodeAt(0) - "1".charCodeAt(0);
    if (target < state.tabs.length) act(() => switchTab(target));
  }
}

// ---- Open and Save As dialogs ----

function showFileError(mode, message) {
  const line = mode === "open" ? openModalErr : saveasModalErr;
  line.textContent = message;
  line.hidden = false;
}

function openOpenModal() {
  openModalErr.hidden = true;
  openModalErr.textContent = "";
  openPathInput.value = "";
  openModal.hidden = false;
  openPathInput.focus();
}

function closeOpenModal() {
  openModal.hidden = true;
  editor.focus();
}

function openSaveAsModal() {
  saveasModalErr.hidden = true;
  saveasModalErr.textContent = "";
  const tab = activeTab();
  saveasPathInput.value = (tab && tab.file_path) || "";
  saveasModal.hidden = false;
  saveasPathInput.focus();
  saveasPathInput.select();
}

function closeSaveAsModal() {
  saveasModal.hidden = true;
  editor.focus();
}

function errorText(err) {
  return err && err.message ? err.message : String(err);
}

// Gives the tab the file's name as its title in the service too, so that the
// title survives the next state the page takes from the service. The page's
// copy is set as well, in case the rename does not go through.
async function titleAfterFile(index, path) {
  const name = fileName(path);
  const tab = state.tabs[index];
  if (tab) {
    tab.title = name;
    tab.file_path = path;
    tab.file_is_dirty = false;
  }
  try {
    state = await app().RenameTab(index, name);
  } catch (err) {
    console.error("Jotwick: rename after file failed", err);
  }
}

async function confirmOpen() {
  const path = openPathInput.value.trim();
  if (!path) return;
  openModalErr.hidden = true;

  let answer;
  try {
    answer = await app().OpenFile(path);
  } catch (err) {
    console.error("Jotwick: open failed", err);
    return;
  }
  if (answer.error) {
    showFileError("open", answer.error);
    return;
  }
  const content = answer.content || "";

  // Bind the path without writing the file: the file stays exactly as it is.
  const tab = activeTab();
  const isEmpty = tab && (tab.body || "").trim() === "" && !tab.file_path;
  if (isEmpty) {
    const index = state.active_index;
    cancelSaveTimer();
    let bindError;
    try {
      bindError = await app().BindFile(tab.id, path, content);
    } catch (err) {
      bindError = errorText(err);
    }
    if (bindError) {
      showFileError("open", bindError);
      return;
    }
    const current = state.tabs[index];
    if (current) current.body = content;
    await titleAfterFile(index, path);
    renderTabs();
    loadActiveTabIntoEditor();
    // Closed only now: while the dialog is up no key reaches the editor, so
    // nothing typed meanwhile is overwritten by the opened text.
    closeOpenModal();
    setSaveStatus("saved");
    return;
  }

  await flushUnsent();
  const previous = state.active_index;
  try {
    state = await app().NewTab();
  } catch (err) {
    console.error("Jotwick: new tab failed", err);
    showFileError("open", errorText(err));
    return;
  }
  const index = state.active_index;
  const created = state.tabs[index];
  let bindError;
  try {
    bindError = await app().BindFile(created ? created.id : "", path, content);
  } catch (err) {
    bindError = errorText(err);
  }
  if (bindError) {
    // Take the new tab back so that a failed open leaves the workspace as it was.
    try {
      await app().CloseTab(index);
      state = await app().SetActiveTab(previous);
    } catch (err) {
      console.error("Jotwick: close tab failed", err);
    }
    renderTabs();
    showFileError("open", bindError);
    return;
  }
  try {
    state = await app().GetState();
  } catch (err) {
    console.error("Jotwick: failed to load state", err);
  }
  await titleAfterFile(index, path);
  renderTabs();
  loadActiveTabIntoEditor();
  closeOpenModal();
  setSaveStatus("saved");
}

async function confirmSaveAs() {
  const path = saveasPathInput.value.trim();
  if (!path) return;
  saveasModalErr.hidden = true;
  await flushSave();
  const index = state.active_index;
  const text = editor.value;
  let answer;
  try {
    answer = await app().SaveFileAs(index, path, text);
  } catch (err) {
    console.error("Jotwick: save as failed", err);
    return;
  }
  if (answer) {
    showFileError("save", answer);
    return;
  }
  await titleAfterFile(index, path);
  closeSaveAsModal();
  renderTabs();
  updateFileStatus();
  setSaveStatus("saved");
}

async function handleSave() {
  await flushSave();
  const index = state.active_index;
  const tab = state.tabs[index];
  if (!tab) return;
  if (!tab.file_path) {
    openSaveAsModal();
    return;
  }
  let answer;
  try {
    answer = await app().SaveCurrentFile(index, editor.value);
  } catch (err) {
    answer = errorText(err);
  }
  if (answer) {
    // Never hidden: the indicator turns red and the Save As dialog opens with
    // the reason, ready to save elsewhere.
    setSaveStatus("error");
    openSaveAsModal();
    showFileError("save", answer);
    return;
  }
  tab.file_is_dirty = false;
  setSaveStatus("saved");
  renderTabs();
  updateFileStatus();
}

function bindPathField(input, confirm, close) {
  input.addEventListener("keydown", (e) => {
    e.stopPropagation();
    if (e.key === "Enter") {
      e.preventDefault();
      confirm();
    } else if (e.key === "Escape") {
      e.preventDefault();
      close();
    }
  });
}

$("open-modal-confirm").addEventListener("click", confirmOpen);
$("open-modal-close").addEventListener("click", closeOpenModal);
openModal.querySelector(".open-modal__backdrop").addEventListener("click", closeOpenModal);
bindPathField(openPathInput, confirmOpen, closeOpenModal);
$("saveas-modal-confirm").addEventListener("click", confirmSaveAs);
$("saveas-modal-close").addEventListener("click", closeSaveAsModal);
saveasModal.querySelector(".open-modal__backdrop").addEventListener("click", closeSaveAsModal);
bindPathField(saveasPathInput, confirmSaveAs, closeSaveAsModal);

document.addEventListener("keydown", (e) => {
  if (e.key !== "Escape") return;
  if (!openModal.hidden) closeOpenModal();
  if (!saveasModal.hidden) closeSaveAsModal();
});

// ---- Share dialog ----

const btnShare = $("btn-share");
const shareTabHost = $("share-tab-host");
const shareTabGuest = $("share-tab-guest");
const sharePanelHost = $("share-panel-host");
const sharePanelGuest = $("share-panel-guest");
const shareHostIdle = $("share-host-idle");
const shareHostActive = $("share-host-active");
const shareHostDone = $("share-host-done");
const sharePreviewTitle = $("share-preview-title");
const shareSenderName = $("share-sender-name");
const shareSenderChip = $("share-sender-chip");
const shareSenderChipName = $("share-sender-chip-name");
const shareCodeValue = $("share-code-value");
const shareHostStatus = $("share-host-status");
const btnCopyCode = $("btn-copy-code");
const shareGuestIdle = $("share-guest-idle");
const shareGuestWaiting = $("share-guest-waiting");
const shareGuestDone = $("share-guest-done");
const shareGuestDoneMsg = $("share-guest-done-msg");
const shareCodeInput = $("share-code-input");
const shareError = $("share-error");

// The pending close after a success. Cleared by every reset, close and new
// share or receive: a stale one would close the dialog over a newer share
// and cancel it.
let shareCloseTimer = null;

function clearShareCloseTimer() {
  clearTimeout(shareCloseTimer);
  shareCloseTimer = null;
}

function scheduleShareClose() {
  clearShareCloseTimer();
  shareCloseTimer = setTimeout(closeShareModal, SHARE_CLOSE_DELAY_MS);
}

function callShare(method, ...args) {
  const api = app();
  if (!api || typeof api[method] !== "function") return;
  // Outcomes arrive as events; the promise only tells that the call was taken.
  Promise.resolve()
    .then(() => api[method](...args))
    .catch((err) => console.error("Jotwick: " + method + " failed", err));
}

function resetShareModal() {
  clearShareCloseTimer();
  shareError.hidden = true;
  shareError.textContent = "";
  shareHostIdle.hidden = false;
  shareHostActive.hidden = true;
  shareHostDone.hidden = true;
  shareCodeValue.textContent = "—";
  shareSenderName.value = "";
  shareSenderChip.hidden = true;
  shareSenderChipName.textContent = "";
  shareGuestIdle.hidden = false;
  shareGuestWaiting.hidden = true;
  shareGuestDone.hidden = true;
  shareCodeInput.value = "";
}

function openShareModal() {
  resetShareModal();
  const tab = activeTab();
  if (tab) sharePreviewTitle.textContent = tab.title || "scratch";
  shareModal.hidden = false;
  btnShare.classList.add("share-btn--active");
  shareSenderName.focus();
}

function closeShareModal() {
  clearShareCloseTimer();
  shareModal.hidden = true;
  btnShare.classList.remove("share-btn--active");
  callShare("ShareCancel");
  editor.focus();
}

function switchShareTab(mode) {
  const host = mode === "host";
  shareTabHost.classList.toggle("share-tab--active", host);
  shareTabHost.setAttribute("aria-selected", host ? "true" : "false");
  shareTabGuest.classList.toggle("share-tab--active", !host);
  shareTabGuest.setAttribute("aria-selected", host ? "false" : "true");
  sharePanelHost.hidden = !host;
  sharePanelGuest.hidden = host;
}

function showShareError(message) {
  shareError.textContent = "⚠ " + message;
  shareError.hidden = false;
}

async function startShare() {
  const label = shareSenderName.value.trim();
  clearShareCloseTimer();
  shareError.hidden = true;
  shareHostIdle.hidden = true;
  shareHostActive.hidden = false;
  shareCodeValue.textContent = "opening wormhole…";
  shareHostStatus.textContent = "⏳ Connecting to relay…";
  shareSenderChipName.textContent = label;
  shareSenderChip.hidden = label === "";
  cancelSaveTimer();
  await flushSave();
  callShare("ShareSend", label);
}

function startReceive() {
  const code = shareCodeInput.value.trim();
  if (!code) {
    showShareError("Please enter a share code.");
    return;
  }
  clearShareCloseTimer();
  shareError.hidden = true;
  shareGuestIdle.hidden = true;
  shareGuestWaiting.hidden = false;
  callShare("ShareReceive", code);
}

async function copyCode() {
  const code = shareCodeValue.textContent;
  if (!code || code === "—" || code === "opening wormhole…") return;
  try {
    await navigator.clipboard.writeText(code);
    btnCopyCode.classList.add("copied");
    setTimeout(() => btnCopyCode.classList.remove("copied"), COPIED_MARK_MS);
  } catch {
    // The clipboard may be refused; the code stays on screen to read out.
  }
}

function subscribeShareEvents() {
  const timer = setInterval(() => {
    const rt = runtime();
    if (!rt || typeof rt.on !== "function") return;
    clearInterval(timer);
    rt.on("share:code", (code) => {
      shareCodeValue.textContent = String(code);
      shareHostStatus.textContent = "⏳ Waiting for peer to connect…";
    });
    rt.on("share:done", () => {
      shareHostActive.hidden = true;
      shareHostDone.hidden = false;
      scheduleShareClose();
    });
    rt.on("share:received", (data) => {
      state = data.state;
      renderTabs();
      loadActiveTabIntoEditor();
      shareGuestWaiting.hidden = true;
      shareGuestDone.hidden = false;
      shareGuestDoneMsg.textContent = "✅ Tab \"" + data.title + "\" added to your notebook!";
      scheduleShareClose();
    });
    rt.on("share:error", (message) => {
      resetShareModal();
      showShareError(String(message));
    });
  }, SHARE_POLL_MS);
}

btnShare.addEventListener("click", openShareModal);
$("share-modal-close").addEventListener("click", closeShareModal);
shareModal.querySelector(".share-modal__backdrop").addEventListener("click", closeShareModal);
shareTabHost.addEventListener("click", () => switchShareTab("host"));
shareTabGuest.addEventListener("click", () => switchShareTab("guest"));
$("btn-generate-code").addEventListener("click", startShare);
btnCopyCode.addEventListener("click", copyCode);
$("btn-cancel-share").addEventListener("click", () => {
  callShare("ShareCancel");
  resetShareModal();
});
$("btn-receive-code").addEventListener("click", startReceive);
$("btn-cancel-receive").addEventListener("click", () => {
  callShare("ShareCancel");
  resetShareModal();
  switchShareTab("guest");
});
shareCodeInput.addEventListener("keydown", (e) => {
  if (e.key === "Enter") {
    e.preventDefault();
    startReceive();
  }
});
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && !shareModal.hidden) closeShareModal();
});

// ---- Editor and window bindings ----

editor.addEventListener("input", scheduleSave);
for (const type of ["keyup", "click", "select", "selectionchange"]) {
  editor.addEventListener(type, updateCursorStatusSoon);
}
document.addEventListener("selectionchange", () => {
  if (document.activeElement === editor) updateCursorStatusSoon();
});

// The window's activity, for what should rest while it is in the background.
function trackWindowActivity() {
  const root = document.documentElement;
  root.classList.toggle("window-inactive", !document.hasFocus());
  window.addEventListener("blur", () => root.classList.add("window-inactive"));
  window.addEventListener("focus", () => root.classList.remove("window-inactive"));
}
trackWindowActivity();

btnNewTab.addEventListener("click", newTab);
btnMinimize.addEventListener("click", () => {
  const rt = runtime();
  if (rt && typeof rt.minimize === "function") rt.minimize();
});
btnMaximize.addEventListener("click", () => {
  const rt = runtime();
  if (rt && typeof rt.toggleMaximize === "function") rt.toggleMaximize();
});
btnClose.addEventListener("click", async () => {
  // Keystrokes of the last debounce window go out before the service stops,
  // or quitting right after typing would lose them.
  await flushUnsent();
  const rt = runtime();
  if (rt && typeof rt.quit === "function") rt.quit();
});

// A module runs after the document is parsed; wait for DOMContentLoaded only
// when it has not fired yet.
if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", () => {
    startupWait();
    subscribeShareEvents();
  });
} else {
  startupWait();
  subscribeShareEvents();
}
