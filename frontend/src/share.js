// The share dialog: send the active tab by a one-time code, or receive one.
// Outcomes arrive as the service's "share:" events.
import { $, app, runtime } from "./bridge.js";
import { ws, activeTab, isDialogShown, showState } from "./workspace.js";
import { cancelSaveTimer, flushSave, flushUnsent, focusEditor } from "./editor.js";
import { closeFileDialogs } from "./files.js";
import { drawQrCode } from "./qr.js";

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
const shareQr = $("share-qr");
const shareQrCode = $("share-qr-code");
const shareLinkVia = $("share-link-via");
const linkBanner = $("link-banner");
const linkBannerCode = $("link-banner-code");

// A key pressed this recently means the user is typing: a link that arrives
// then waits in a banner instead of taking the keyboard.
const TYPING_MS = 2000;
let lastKeyAt = -Infinity;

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

// A link that arrived while a share or receive was running; it is shown
// once that one has ended, so a link never cancels a transfer by itself.
let waitingLink = null;
// The link whose code the code field was filled with. Its server, when it
// names one in place of ours, is shown under the field, and Enter does not
// connect to it: that takes a click on Connect.
let filledLink = null;
// The link the banner offers.
let bannerLink = null;
// Links are taken once the page shows its workspace and listens for events:
// the workspace's first drawing would take the focus from the code field.
let workspaceShown = false;
let subscribed = false;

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
  hideQrCode();
  shareGuestIdle.hidden = false;
  shareGuestWaiting.hidden = true;
  shareGuestDone.hidden = true;
  shareCodeInput.value = "";
  filledLink = null;
  showLinkServer();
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
  showWaitingLink();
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

// Under the code field: the server the filled-in link names, while the
// field holds that link's code.
function showLinkServer() {
  const link = linkServerInUse();
  shareLinkVia.hidden = !link;
  if (!link) return;
  shareLinkVia.textContent =
    "via " + link.via + ", named by the link" + (link.plain ? " — ⚠ not encrypted (ws://)" : "");
  shareLinkVia.classList.toggle("share-link-via--plain", link.plain === true);
}

function linkServerInUse() {
  if (!filledLink || typeof filledLink.via !== "string") return null;
  return shareCodeInput.value.trim() === filledLink.code ? filledLink : null;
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

function hideQrCode() {
  shareQr.hidden = true;
  shareQrCode.removeAttribute("aria-label");
}

// Shows the QR code of the link that gives `code` to a receiver, beside the
// code. Without it (an old service, a failed call) the code alone serves.
async function showQrCode(code) {
  const api = app();
  if (!api || typeof api.GetShareQrCode !== "function") return;
  let qr;
  try {
    qr = await api.GetShareQrCode(code);
  } catch (err) {
    console.error("Jotwick: GetShareQrCode failed", err);
    return;
  }
  // A newer code or a reset may have come while the call was out.
  if (shareCodeValue.textContent !== code || shareHostActive.hidden) return;
  if (!drawQrCode(shareQrCode, qr)) return;
  shareQrCode.setAttribute("aria-label", "QR code of " + qr.uri);
  shareQr.hidden = false;
}

// The workspace to show for a received tab. The event's state was taken when
// the tab was added; keys typed into the editor since, or a save still on its
// way, are not in it, and showing it would drop them from the editor. So the
// editor's unsent text goes out first, and the service's state, which then
// holds both, is shown instead.
async function receivedState(snapshot) {
  const api = app();
  if (!api || typeof api.GetState !== "function") return snapshot;
  try {
    await flushUnsent();
    return await api.GetState();
  } catch (err) {
    console.error("Jotwick: GetState failed", err);
    return snapshot;
  }
}

// Whether a share or receive of the shown dialog is in flight. Closing the
// dialog cancels it, so a hidden dialog has none.
function shareRunning() {
  return !shareModal.hidden && (!shareHostActive.hidden || !shareGuestWaiting.hidden);
}

function linkIsValid(link) {
  if (link === null || typeof link !== "object") return false;
  return typeof link.error === "string" || typeof link.code === "string";
}

// Whether the user is in the middle of something: typing, a dialog, a
// rename. A link must not take the keyboard or close anything then.
function userIsBusy() {
  const focused = document.activeElement;
  const renaming = focused && focused.classList && focused.classList.contains("tab-rename-input");
  return isDialogShown() || renaming || performance.now() - lastKeyAt < TYPING_MS;
}

// A wormhole-transfer: link: {"code"[, "via", "plain"]} or {"error"}. When
// the user is busy it waits in a banner; otherwise it opens at once.
function showLink(link) {
  if (!linkIsValid(link)) return;
  if (userIsBusy()) showLinkBanner(link);
  else openLink(link);
}

function showLinkBanner(link) {
  bannerLink = link;
  linkBannerCode.textContent = typeof link.code === "string" ? link.code : "it cannot be read";
  linkBanner.hidden = false;
}

export function dismissLinkBanner() {
  if (linkBanner.hidden) return;
  const hadFocus = linkBanner.contains(document.activeElement);
  bannerLink = null;
  linkBanner.hidden = true;
  if (hadFocus) focusEditor();
}

// Opens the receive panel with the link's code filled in and the focus on
// it, so that one Enter receives (for a link that names our own server);
// nothing connects before that.
function openLink(link) {
  dismissLinkBanner();
  const error = typeof link.error === "string" ? link.error : null;
  if (shareRunning()) {
    if (error !== null) {
      showShareError(error);
    } else {
      waitingLink = link;
      showShareError("The link for " + link.code + " opens once this share has ended.");
    }
    return;
  }
  waitingLink = null;
  // Asked for by the user (or nothing was shown): a file dialog gives way.
  closeFileDialogs();
  openShareModal();
  switchShareTab("guest");
  if (error !== null) {
    showShareError(error);
  } else {
    shareCodeInput.value = link.code;
    filledLink = link;
    showLinkServer();
  }
  shareCodeInput.focus();
}

function showWaitingLink() {
  if (waitingLink && !shareRunning()) openLink(waitingLink);
}

// Takes the link the service holds for the page, if any. The "share:link"
// event only says that there is one: taking it also keeps a reloaded page
// from opening it again.
function takeShareLink() {
  const api = app();
  if (!workspaceShown || !subscribed || !api || typeof api.TakeShareLink !== "function") return;
  Promise.resolve()
    .then(() => api.TakeShareLink())
    .then(showLink, (err) => console.error("Jotwick: TakeShareLink failed", err));
}

// Called once the first workspace is drawn.
export function shareWorkspaceShown() {
  workspaceShown = true;
  takeShareLink();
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
      hideQrCode();
      showQrCode(String(code));
    });
    rt.on("share:done", () => {
      shareHostActive.hidden = true;
      shareHostDone.hidden = false;
      scheduleShareClose();
    });
    rt.on("share:received", async (data) => {
      // Keys typed just before are not in this state yet: send them before
      // the editor moves to the new tab, then show the state that holds both.
      const state = await receivedState(data.state);
      showState(state);
      shareGuestWaiting.hidden = true;
      shareGuestDone.hidden = false;
      shareGuestDoneMsg.textContent = "✅ Tab \"" + data.title + "\" added to your notebook!";
      scheduleShareClose();
    });
    rt.on("share:error", (message) => {
      resetShareModal();
      showWaitingLink();
      showShareError(String(message));
    });
    rt.on("share:link", takeShareLink);
    subscribed = true;
    takeShareLink();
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
    showWaitingLink();
  });
  $("btn-receive-code").addEventListener("click", startReceive);
  $("btn-cancel-receive").addEventListener("click", () => {
    callShare("ShareCancel");
    resetShareModal();
    switchShareTab("guest");
    showWaitingLink();
  });
  shareCodeInput.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      // A server the link chose takes a deliberate click on Connect.
      if (!linkServerInUse()) startReceive();
    }
  });
  shareCodeInput.addEventListener("input", showLinkServer);
  $("link-banner-open").addEventListener("click", () => {
    if (bannerLink) openLink(bannerLink);
  });
  $("link-banner-close").addEventListener("click", dismissLinkBanner);
  linkBanner.addEventListener("keydown", (e) => {
    if (e.key === "Escape") dismissLinkBanner();
  });
  // Capture: the editor and the fields stop some keys on their way up.
  document.addEventListener("keydown", () => (lastKeyAt = performance.now()), true);
}
