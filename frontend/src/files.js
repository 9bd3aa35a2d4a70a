// The Open File and Save As dialogs and the save command.
import { $, app, errorText, fileName } from "./bridge.js";
import { ws, activeTab, isDialogShown, showState } from "./workspace.js";
import { renderTabs } from "./tabbar.js";
import { setSaveStatus, updateFileStatus } from "./status.js";
import {
  editorText,
  flushSave,
  flushUnsent,
  focusEditor,
  loadActiveTabIntoEditor,
} from "./editor.js";

const openModal = $("open-modal");
const saveasModal = $("saveas-modal");
const openPathInput = $("open-path-input");
const openModalErr = $("open-modal-err");
const saveasPathInput = $("saveas-path-input");
const saveasModalErr = $("saveas-modal-err");
const openBrowse = $("open-modal-browse");
const saveasBrowse = $("saveas-modal-browse");

function showFileError(mode, message) {
  const line = mode === "open" ? openModalErr : saveasModalErr;
  line.textContent = message;
  line.hidden = false;
}

export function openOpenModal() {
  openModalErr.hidden = true;
  openModalErr.textContent = "";
  openPathInput.value = "";
  openBrowse.hidden = !chooserAvailable();
  openModal.hidden = false;
  openPathInput.focus();
}

export function closeOpenModal() {
  openModal.hidden = true;
  focusEditor();
}

export function openSaveAsModal() {
  saveasModalErr.hidden = true;
  saveasModalErr.textContent = "";
  const tab = activeTab();
  saveasPathInput.value = (tab && tab.file_path) || "";
  saveasBrowse.hidden = !chooserAvailable();
  saveasModal.hidden = false;
  saveasPathInput.focus();
  saveasPathInput.select();
}

export function closeSaveAsModal() {
  saveasModal.hidden = true;
  focusEditor();
}

// Gives the tab the file's name as its title in the service too, so that the
// title survives the next state the page takes from the service. The page's
// copy is set as well, in case the rename does not go through.
async function titleAfterFile(index, path) {
  const name = fileName(path);
  const tab = ws.state.tabs[index];
  if (tab) {
    tab.title = name;
    tab.file_path = path;
    tab.file_is_dirty = false;
  }
  try {
    ws.state = await app().RenameTab(index, name);
  } catch (err) {
    console.error("Jotwick: rename after file failed", err);
  }
}

// Opens the file at `path` as the Open dialog does: into the current tab
// when it is empty, else into a new tab, bound without writing the file.
// Answers "" when it is open, else what to show the user (null: nothing,
// the failure went to the console).
async function openFilePath(path) {
  let answer;
  try {
    answer = await app().OpenFile(path);
  } catch (err) {
    console.error("Jotwick: open failed", err);
    return null;
  }
  if (answer.error) return answer.error;
  const content = answer.content || "";

  // Bind the path without writing the file: the file stays exactly as it is.
  const tab = activeTab();
  const isEmpty = tab && !/\S/.test(editorText()) && !tab.file_path;
  if (isEmpty) {
    const index = ws.state.active_index;
    await flushUnsent();
    let bindError;
    try {
      bindError = await app().BindFile(tab.id, path, content);
    } catch (err) {
      bindError = errorText(err);
    }
    if (bindError) return bindError;
    await titleAfterFile(index, path);
    const current = ws.state.tabs[index];
    if (current) current.body = content;
    showState(ws.state);
    return "";
  }

  await flushUnsent();
  const previous = ws.state.active_index;
  try {
    ws.state = await app().NewTab();
  } catch (err) {
    console.error("Jotwick: new tab failed", err);
    return errorText(err);
  }
  const index = ws.state.active_index;
  const created = ws.state.tabs[index];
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
      ws.state = await app().SetActiveTab(previous);
    } catch (err) {
      console.error("Jotwick: close tab failed", err);
    }
    renderTabs();
    return bindError;
  }
  try {
    ws.state = await app().GetState();
  } catch (err) {
    console.error("Jotwick: failed to load state", err);
  }
  await titleAfterFile(index, path);
  showState(ws.state);
  return "";
}

async function confirmOpen() {
  const path = openPathInput.value.trim();
  if (!path) return;
  openModalErr.hidden = true;
  const error = await openFilePath(path);
  if (error === null) return;
  if (error) {
    showFileError("open", error);
    return;
  }
  // Closed only now: while the dialog is up no key reaches the editor, so
  // nothing typed meanwhile is overwritten by the opened text.
  closeOpenModal();
  setSaveStatus("saved");
}

// Files dropped on the window open one after the other as if each path had
// been typed into the Open dialog; the first that fails is shown there.
export async function openDroppedFiles(data) {
  if (isDialogShown() || !data || !Array.isArray(data.paths)) return;
  for (const path of data.paths) {
    const error = await openFilePath(path);
    if (error) {
      openOpenModal();
      openPathInput.value = path;
      showFileError("open", error);
      return;
    }
    if (error === "") setSaveStatus("saved");
  }
}

// "Browse…": the desktop's file chooser fills the path field; a cancelled
// chooser leaves the field as it was. Only the desktop window offers it.
function chooserAvailable() {
  const service = app();
  return Boolean(service && service.ChooseFile);
}

async function browse(mode, input) {
  if (!chooserAvailable()) return;
  let chosen;
  try {
    chosen = await app().ChooseFile(mode, input.value.trim());
  } catch (err) {
    console.error("Jotwick: file chooser failed", err);
  }
  if (chosen) input.value = chosen;
  input.focus();
}

async function confirmSaveAs() {
  const path = saveasPathInput.value.trim();
  if (!path) return;
  saveasModalErr.hidden = true;
  await flushSave();
  const index = ws.state.active_index;
  let answer;
  try {
    answer = await app().SaveFileAs(index, path, editorText());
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

export async function handleSave() {
  await flushSave();
  const index = ws.state.active_index;
  const tab = ws.state.tabs[index];
  if (!tab) return;
  if (!tab.file_path) {
    openSaveAsModal();
    return;
  }
  let answer;
  try {
    answer = await app().SaveCurrentFile(index, editorText());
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

export function bindFileDialogs() {
  $("open-modal-confirm").addEventListener("click", confirmOpen);
  $("open-modal-close").addEventListener("click", closeOpenModal);
  openModal.querySelector(".open-modal__backdrop").addEventListener("click", closeOpenModal);
  bindPathField(openPathInput, confirmOpen, closeOpenModal);
  openBrowse.addEventListener("click", () => browse("open", openPathInput));
  $("saveas-modal-confirm").addEventListener("click", confirmSaveAs);
  $("saveas-modal-close").addEventListener("click", closeSaveAsModal);
  saveasModal.querySelector(".open-modal__backdrop").addEventListener("click", closeSaveAsModal);
  bindPathField(saveasPathInput, confirmSaveAs, closeSaveAsModal);
  saveasBrowse.addEventListener("click", () => browse("save", saveasPathInput));
}

// Closes whichever file dialog is shown (Escape anywhere else, a link).
export function closeFileDialogs() {
  if (!openModal.hidden) closeOpenModal();
  if (!saveasModal.hidden) closeSaveAsModal();
}
