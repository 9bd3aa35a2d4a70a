// The share dialog: send the active tab by a one-time code, or receive one.
// Outcomes arrive as the service's "share:" events. Everything the dialog
// shows is one object, `ui`, drawn by one function, `draw`; actions replace
// it and draw.
import { $, app, whenRuntime } from "./bridge.js";
import { activeTab, getState } from "./workspace.js";
import { flushUnsent, focusEditor } from "./editor.js";
import { refreshWorkspace } from "./commands.js";
import { closeFileDialogs, fileDialogShown } from "./files.js";
import { bindField } from "./fields.js";
import { drawQrCode } from "./qr.js";
import { setDialogShown } from "./modal.js";
import { liveEndText } from "./live.js";

const SHARE_CLOSE_DELAY_MS = 2500;
const COPIED_MARK_MS = 1500;
// A key pressed this recently means the user is typing: a link that arrives
// then waits in a banner instead of taking the keyboard.
const TYPING_MS = 2000;

const el = {
  modal: $("share-modal"),
  btnShare: $("btn-share"),
  tabHost: $("share-tab-host"),
  tabGuest: $("share-tab-guest"),
  panelHost: $("share-panel-host"),
  panelGuest: $("share-panel-guest"),
  hostIdle: $("share-host-idle"),
  hostActive: $("share-host-active"),
  hostDone: $("share-host-done"),
  hostDoneMsg: $("share-host-done-msg"),
  howLive: $("share-how-live"),
  howCopy: $("share-how-copy"),
  guestName: $("share-guest-name"),
  previewTitle: $("share-preview-title"),
  senderName: $("share-sender-name"),
  senderChip: $("share-sender-chip"),
  senderChipName: $("share-sender-chip-name"),
  codeValue: $("share-code-value"),
  hostStatus: $("share-host-status"),
  btnCopy: $("btn-copy-code"),
  guestIdle: $("share-guest-idle"),
  guestWaiting: $("share-guest-waiting"),
  guestDone: $("share-guest-done"),
  guestDoneMsg: $("share-guest-done-msg"),
  codeInput: $("share-code-input"),
  error: $("share-error"),
  copied: $("share-copied"),
  qr: $("share-qr"),
  qrCode: $("share-qr-code"),
  linkVia: $("share-link-via"),
  banner: $("link-banner"),
  bannerCode: $("link-banner-code"),
};

// What the dialog shows.
//   host: "idle" | "opening" (the wormhole is being opened) | "waiting" (for
//         the peer, `code` shown) | "done"
//   live: the host chose to edit together; `copied`: the peer could not, and
//         took a copy
//   guest: "idle" | "waiting" | "done" (`received` names the new tab)
//   via: the server a link named in place of ours, {via, plain}, shown while
//        the code field holds that link's `code`; Enter does not connect there
const IDLE = Object.freeze({
  shown: false,
  mode: "host",
  host: "idle",
  guest: "idle",
  preview: "",
  label: "",
  live: false,
  copied: false,
  code: "",
  qr: null,
  received: "",
  error: "",
  link: null,
  banner: null,
});
let ui = IDLE;
let drawnQr = null;

function set(changes) {
  ui = Object.freeze({ ...ui, ...changes });
  draw();
}

function draw() {
  const host = ui.mode === "host";
  setDialogShown(el.modal, ui.shown);
  el.btnShare.classList.toggle("share-btn--active", ui.shown);
  el.tabHost.classList.toggle("share-tab--active", host);
  el.tabHost.setAttribute("aria-selected", String(host));
  el.tabGuest.classList.toggle("share-tab--active", !host);
  el.tabGuest.setAttribute("aria-selected", String(!host));
  el.panelHost.hidden = !host;
  el.panelGuest.hidden = host;

  el.previewTitle.textContent = ui.preview || "—";
  el.hostIdle.hidden = ui.host !== "idle";
  el.hostActive.hidden = ui.host !== "opening" && ui.host !== "waiting";
  el.hostDone.hidden = ui.host !== "done";
  el.hostDoneMsg.textContent = !ui.live
    ? "✅ Tab sent successfully!"
    : ui.copied
      ? "✅ They cannot edit together, so a copy was sent."
      : "✅ Connected: you are editing this tab together.";
  el.codeValue.textContent = ui.host === "waiting" ? ui.code : ui.host === "opening" ? "opening wormhole…" : "—";
  el.hostStatus.textContent =
    ui.host === "waiting" ? "⏳ Waiting for peer to connect…" : "⏳ Connecting to relay…";
  el.senderChip.hidden = ui.label === "";
  el.senderChipName.textContent = ui.label;
  if (ui.qr !== drawnQr) {
    drawnQr = ui.qr;
    const drawn = ui.qr !== null && drawQrCode(el.qrCode, ui.qr);
    el.qr.hidden = !drawn;
    if (drawn) el.qrCode.setAttribute("aria-label", "QR code of the share code " + ui.code);
    else el.qrCode.removeAttribute("aria-label");
  }

  el.guestIdle.hidden = ui.guest !== "idle";
  el.guestWaiting.hidden = ui.guest !== "waiting";
  el.guestDone.hidden = ui.guest !== "done";
  el.guestDoneMsg.textContent = ui.guest === "done" ? "✅ Tab \"" + ui.received + "\" added to your notebook!" : "";
  const via = linkServerInUse();
  el.linkVia.hidden = !via;
  el.linkVia.textContent = via
    ? "via " + via.via + ", named by the link" + (via.plain ? " — ⚠ not encrypted (ws://)" : "")
    : "";
  el.linkVia.classList.toggle("share-link-via--plain", Boolean(via && via.plain));

  el.error.hidden = ui.error === "";
  el.error.textContent = ui.error === "" ? "" : "⚠ " + ui.error;
  // The code field is what the error is about while a receive waits for one.
  if (ui.error !== "" && ui.guest === "idle" && ui.mode !== "host") el.codeInput.setAttribute("aria-invalid", "true");
  else el.codeInput.removeAttribute("aria-invalid");

  el.banner.hidden = ui.banner === null;
  el.bannerCode.textContent =
    ui.banner === null ? "" : typeof ui.banner.code === "string" ? ui.banner.code : "it cannot be read";
}

// The server of the link that filled the code field, while the field still
// holds that link's code.
function linkServerInUse() {
  const link = ui.link;
  if (!link || typeof link.via !== "string") return null;
  return el.codeInput.value.trim() === link.code ? link : null;
}

// The pending close after a success. Cleared by every reset, close and new
// share or receive: a stale one would close the dialog over a newer share
// and cancel it.
let closeTimer = null;

function clearCloseTimer() {
  clearTimeout(closeTimer);
  closeTimer = null;
}

function scheduleClose() {
  clearCloseTimer();
  closeTimer = setTimeout(closeShareModal, SHARE_CLOSE_DELAY_MS);
}

function callShare(method, ...args) {
  const api = app();
  if (!api || typeof api[method] !== "function") return;
  // Outcomes arrive as events; the promise only tells that the call was taken.
  Promise.resolve()
    .then(() => api[method](...args))
    .catch((err) => console.error("Jotwick: " + method + " failed", err));
}

// Back to idle on both panels, the fields emptied; the panel and the banner
// stay as they are.
function reset(changes = {}) {
  clearCloseTimer();
  el.senderName.value = "";
  el.howCopy.checked = true;
  el.codeInput.value = "";
  set({ ...IDLE, shown: ui.shown, mode: ui.mode, preview: ui.preview, banner: ui.banner, ...changes });
}

function openShareModal() {
  const tab = activeTab();
  reset({ shown: true, preview: tab ? tab.title || "scratch" : "" });
  el.senderName.focus();
}

export function closeShareModal() {
  clearCloseTimer();
  set({ shown: false });
  callShare("ShareCancel");
  focusEditor();
  showWaitingLink();
}

export function isShareShown() {
  return ui.shown;
}

async function startShare() {
  const label = el.senderName.value.trim();
  const live = el.howLive.checked;
  clearCloseTimer();
  set({ host: "opening", label, live, copied: false, error: "", qr: null });
  // The service shares the text it holds: it must hold every key typed.
  await flushUnsent();
  callShare(live ? "ShareSendLive" : "ShareSend", label);
}

function startReceive() {
  const code = el.codeInput.value.trim();
  if (!code) {
    set({ error: "Please enter a share code." });
    return;
  }
  clearCloseTimer();
  set({ guest: "waiting", error: "" });
  // Ready to edit together, should the host have offered it.
  callShare("ShareReceiveAs", code, el.guestName.value.trim());
}

// Asks for the QR code of the link that gives `code` to a receiver, to show
// beside the code. Without it (an old service, a failed call) the code alone
// serves.
async function fetchQrCode(code) {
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
  if (ui.host === "waiting" && ui.code === code && qr) set({ qr });
}

// Whether a share or receive of the shown dialog is in flight. Closing the
// dialog cancels it, so a hidden dialog has none.
function shareRunning() {
  return ui.shown && (ui.host === "opening" || ui.host === "waiting" || ui.guest === "waiting");
}

// ---- Links ----

// A link that arrived while a share or receive was running; it is shown
// once that one has ended, so a link never cancels a transfer by itself.
let waitingLink = null;
// Links are taken once the page shows its workspace and listens for events:
// the workspace's first drawing would take the focus from the code field.
let workspaceShown = false;
let subscribed = false;
let lastKeyAt = -Infinity;

function linkIsValid(link) {
  if (link === null || typeof link !== "object") return false;
  return typeof link.error === "string" || typeof link.code === "string";
}

// Whether the user is in the middle of something: typing, a dialog, a
// rename. A link must not take the keyboard or close anything then.
function userIsBusy() {
  const focused = document.activeElement;
  const renaming = focused && focused.classList && focused.classList.contains("tab-rename-input");
  return ui.shown || fileDialogShown() || renaming || performance.now() - lastKeyAt < TYPING_MS;
}

// A wormhole-transfer: link: {"code"[, "via", "plain"]} or {"error"}. When
// the user is busy it waits in a banner; otherwise it opens at once.
function showLink(link) {
  if (!linkIsValid(link)) return;
  if (userIsBusy()) set({ banner: link });
  else openLink(link);
}

export function dismissLinkBanner() {
  if (ui.banner === null) return;
  const hadFocus = el.banner.contains(document.activeElement);
  set({ banner: null });
  if (hadFocus) focusEditor();
}

// Opens the receive panel with the link's code filled in and the focus on
// it, so that one Enter receives (for a link that names our own server);
// nothing connects before that.
function openLink(link) {
  set({ banner: null });
  const error = typeof link.error === "string" ? link.error : null;
  if (shareRunning()) {
    if (error === null) waitingLink = link;
    set({ error: error !== null ? error : "The link for " + link.code + " opens once this share has ended." });
    return;
  }
  waitingLink = null;
  // Asked for by the user (or nothing was shown): a file dialog gives way.
  closeFileDialogs();
  openShareModal();
  if (error !== null) {
    set({ mode: "guest", error });
  } else {
    el.codeInput.value = link.code;
    set({ mode: "guest", link });
  }
  el.codeInput.focus();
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
  if (ui.host !== "waiting") return;
  try {
    await navigator.clipboard.writeText(ui.code);
    el.btnCopy.classList.add("copied");
    el.copied.textContent = "Code copied";
    setTimeout(() => {
      el.btnCopy.classList.remove("copied");
      el.copied.textContent = "";
    }, COPIED_MARK_MS);
  } catch {
    // The clipboard may be refused; the code stays on screen to read out.
  }
}

// Waits for the page runtime, then listens for the share events. In offline
// mode no runtime will come, so the wait ends there.
export function subscribeShareEvents() {
  whenRuntime((rt) => {
    rt.on("share:code", (code) => {
      set({ host: "waiting", code: String(code), qr: null });
      fetchQrCode(String(code));
    });
    rt.on("live:copy", () => set({ copied: true }));
    rt.on("share:done", () => {
      set({ host: "done" });
      scheduleClose();
    });
    rt.on("share:received", async (data) => {
      // Keys typed just before go to the tab they were typed in; then the
      // workspace the service holds, the new tab active, is shown.
      await refreshWorkspace();
      set({ guest: "done", received: String(data && data.title) });
      scheduleClose();
    });
    rt.on("share:error", (message) => {
      reset({ error: String(message) });
      showWaitingLink();
    });
    // A guest's session that ended before its tab was made.
    rt.on("live:end", (data) => {
      if (!data || data.id !== "") return;
      reset({ error: "share: edit together: " + liveEndText(String(data.why || "")) });
      showWaitingLink();
    });
    rt.on("share:link", takeShareLink);
    subscribed = true;
    takeShareLink();
  }, () => getState().offline);
}

export function bindShareDialog() {
  el.btnShare.addEventListener("click", openShareModal);
  $("share-modal-close").addEventListener("click", closeShareModal);
  el.modal.querySelector(".share-modal__backdrop").addEventListener("click", closeShareModal);
  el.tabHost.addEventListener("click", () => set({ mode: "host" }));
  el.tabGuest.addEventListener("click", () => set({ mode: "guest" }));
  $("btn-generate-code").addEventListener("click", startShare);
  el.btnCopy.addEventListener("click", copyCode);
  $("btn-cancel-share").addEventListener("click", () => {
    callShare("ShareCancel");
    reset();
    showWaitingLink();
  });
  $("btn-receive-code").addEventListener("click", startReceive);
  $("btn-cancel-receive").addEventListener("click", () => {
    callShare("ShareCancel");
    reset({ mode: "guest" });
    showWaitingLink();
  });
  bindField(el.codeInput, {
    // A server the link chose takes a deliberate click on Connect.
    enter: () => {
      if (!linkServerInUse()) startReceive();
    },
    escape: closeShareModal,
  });
  el.codeInput.addEventListener("input", draw);
  $("link-banner-open").addEventListener("click", () => {
    if (ui.banner) openLink(ui.banner);
  });
  $("link-banner-close").addEventListener("click", dismissLinkBanner);
  el.banner.addEventListener("keydown", (e) => {
    if (e.key === "Escape") dismissLinkBanner();
  });
  // Capture: the editor and the fields stop some keys on their way up.
  document.addEventListener("keydown", () => (lastKeyAt = performance.now()), true);
}
