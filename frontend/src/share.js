// The share dialog: send the active tab by a one-time code, or receive one.
// Outcomes arrive as the service's "share:" events.
import { $, app, runtime } from "./bridge.js";
import { ws, activeTab, showState } from "./workspace.js";
import { cancelSaveTimer, flushSave, focusEditor } from "./editor.js";

const SHARE_POLL_MS = 100;
const SHARE_CLOSE_DELAY_MS = 2500;
const COPIED_MARK_MS = 1500;

const shareModal = $("share-modal");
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

export function closeShareModal() {
  clearShareCloseTimer();
  shareModal.hidden = true;
  btnShare.classList.remove("share-btn--active");
  callShare("ShareCancel");
  focusEditor();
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

// Waits for the page runtime, then listens for the share events. In offline
// mode no runtime will come, so the wait ends there.
export function subscribeShareEvents() {
  const timer = setInterval(() => {
    if (ws.offline) {
      clearInterval(timer);
      return;
    }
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
      showState(data.state);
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

export function isShareShown() {
  return !shareModal.hidden;
}

export function bindShareDialog() {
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
}
