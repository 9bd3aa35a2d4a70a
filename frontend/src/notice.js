// The notices: the one about the start (when the service had to set the
// previous workspace aside, the user is told so, and where its file was
// kept; the service hands it out once, so a reload or a restart shows
// nothing), and why editing a tab together ended.
import { $, app } from "./bridge.js";
import { focusEditor } from "./editor.js";

const box = $("startup-notice");
const msg = $("startup-notice-msg");
const path = $("startup-notice-path");

export async function showStartupNotice() {
  const service = app();
  if (!service || !service.TakeStartupNotice) return;
  let notice;
  try {
    notice = await service.TakeStartupNotice();
  } catch (err) {
    console.error("Jotwick: startup notice failed", err);
    return;
  }
  if (!notice) return;
  msg.textContent = notice.message;
  path.textContent = notice.keptPath;
  box.hidden = false;
}

const liveBox = $("live-notice");
const liveMsg = $("live-notice-msg");

export function showLiveNotice(text) {
  liveMsg.textContent = text;
  liveBox.hidden = false;
}

// Hides the notices shown.
export function dismissNotice() {
  const shown = [box, liveBox].filter((b) => !b.hidden);
  if (shown.length === 0) return;
  const hadFocus = shown.some((b) => b.contains(document.activeElement));
  for (const b of shown) b.hidden = true;
  if (hadFocus) focusEditor();
}

export function bindNotice() {
  $("startup-notice-close").addEventListener("click", dismissNotice);
  $("live-notice-close").addEventListener("click", dismissNotice);
}
