// The one notice about the start: when the service had to set the previous
// workspace aside, the user is told so, and where its file was kept. The
// service hands the notice out once, so a reload or a restart shows nothing.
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

export function dismissNotice() {
  if (box.hidden) return;
  const hadFocus = box.contains(document.activeElement);
  box.hidden = true;
  if (hadFocus) focusEditor();
}

export function bindNotice() {
  $("startup-notice-close").addEventListener("click", dismissNotice);
}
