// The Open File and Save As dialogs and the save command.
import { $, app } from "./bridge.js";
import { activeTab, setSaveStatus } from "./workspace.js";
import { focusEditor } from "./editor.js";
import { openFile, saveActiveTab, saveActiveTabAs } from "./commands.js";
import { bindField } from "./fields.js";
import { setDialogShown } from "./modal.js";

const openModal = $("open-modal");
const saveasModal = $("saveas-modal");
const openPathInput = $("open-path-input");
const openModalErr = $("open-modal-err");
const saveasPathInput = $("saveas-path-input");
const saveasModalErr = $("saveas-modal-err");
const openBrowse = $("open-modal-browse");
const saveasBrowse = $("saveas-modal-browse");

// The field an error line belongs to is marked invalid while it shows.
function fieldOf(line) {
  return document.querySelector(`[aria-describedby="${line.id}"]`);
}

function showFileError(line, message) {
  line.textContent = message;
  line.hidden = false;
  fieldOf(line)?.setAttribute("aria-invalid", "true");
}

function clearFileError(line) {
  line.hidden = true;
  line.textContent = "";
  fieldOf(line)?.removeAttribute("aria-invalid");
}

export function openOpenModal() {
  clearFileError(openModalErr);
  openPathInput.value = "";
  openBrowse.hidden = !chooserAvailable();
  setDialogShown(openModal, true);
  openPathInput.focus();
}

export function closeOpenModal() {
  setDialogShown(openModal, false);
  focusEditor();
}

export function openSaveAsModal() {
  clearFileError(saveasModalErr);
  const tab = activeTab();
  saveasPathInput.value = (tab && tab.file_path) || "";
  saveasBrowse.hidden = !chooserAvailable();
  setDialogShown(saveasModal, true);
  saveasPathInput.focus();
  saveasPathInput.select();
}

export function closeSaveAsModal() {
  setDialogShown(saveasModal, false);
  focusEditor();
}

async function confirmOpen() {
  const path = openPathInput.value.trim();
  if (!path) return;
  clearFileError(openModalErr);
  const error = await openFile(path);
  if (error) {
    showFileError(openModalErr, error);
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
  if (!data || !Array.isArray(data.paths)) return;
  if (!openModal.hidden || !saveasModal.hidden) return;
  for (const path of data.paths) {
    const error = await openFile(path);
    if (error) {
      openOpenModal();
      openPathInput.value = path;
      showFileError(openModalErr, error);
      return;
    }
    setSaveStatus("saved");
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
  clearFileError(saveasModalErr);
  const error = await saveActiveTabAs(path);
  if (error) {
    showFileError(saveasModalErr, error);
    return;
  }
  closeSaveAsModal();
  setSaveStatus("saved");
}

export async function handleSave() {
  const tab = activeTab();
  if (!tab) return;
  if (!tab.file_path) {
    openSaveAsModal();
    return;
  }
  const error = await saveActiveTab();
  if (error) {
    // Never hidden: the indicator turns red and the Save As dialog opens with
    // the reason, ready to save elsewhere.
    setSaveStatus("error");
    openSaveAsModal();
    showFileError(saveasModalErr, error);
    return;
  }
  setSaveStatus("saved");
}

export function bindFileDialogs() {
  $("open-modal-confirm").addEventListener("click", confirmOpen);
  $("open-modal-close").addEventListener("click", closeOpenModal);
  openModal.querySelector(".open-modal__backdrop").addEventListener("click", closeOpenModal);
  bindField(openPathInput, { enter: confirmOpen, escape: closeOpenModal });
  openBrowse.addEventListener("click", () => browse("open", openPathInput));
  $("saveas-modal-confirm").addEventListener("click", confirmSaveAs);
  $("saveas-modal-close").addEventListener("click", closeSaveAsModal);
  saveasModal.querySelector(".open-modal__backdrop").addEventListener("click", closeSaveAsModal);
  bindField(saveasPathInput, { enter: confirmSaveAs, escape: closeSaveAsModal });
  saveasBrowse.addEventListener("click", () => browse("save", saveasPathInput));
}

// Closes whichever file dialog is shown (Escape anywhere else, a link).
export function closeFileDialogs() {
  if (!openModal.hidden) closeOpenModal();
  if (!saveasModal.hidden) closeSaveAsModal();
}

export function fileDialogShown() {
  return !openModal.hidden || !saveasModal.hidden;
}
