// Dialogs are modal: while one is shown, everything else on the page is
// inert (no pointer, no focus, not read out), and Tab and Shift+Tab go round
// the dialog's own controls. Every dialog with aria-modal="true" is one; its
// module shows and hides it with setDialogShown, which makes the rest of the
// page inert or live again at once, so that the module can then put the
// focus where it belongs. An element marked data-over-dialogs (the banner of
// a share link that came meanwhile) stays live over any dialog: it is a
// notice for the whole window that a click may act on.

import { keyOf } from "./keyname.js";

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';

let dialogs = [];
// The elements this module made inert, to be given back.
let madeInert = [];

function shownDialog() {
  return dialogs.find((d) => !d.hidden) || null;
}

function update() {
  for (const el of madeInert) el.inert = false;
  madeInert = [];
  const d = shownDialog();
  if (!d) return;
  for (const el of document.body.children) {
    if (el === d || el.contains(d) || el.inert || el.tagName === "SCRIPT" || "overDialogs" in el.dataset) continue;
    el.inert = true;
    madeInert.push(el);
  }
}

function focusables(d) {
  return [...d.querySelectorAll(FOCUSABLE)].filter(
    (el) => !el.disabled && el.tabIndex >= 0 && !el.closest("[hidden]") && el.getClientRects().length > 0,
  );
}

function cycle(e) {
  if (keyOf(e) !== "Tab" || e.ctrlKey || e.altKey || e.metaKey) return;
  const d = shownDialog();
  if (!d) return;
  const items = focusables(d);
  const active = document.activeElement;
  if (items.length === 0) {
    e.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  // Round the ends, and back in from anywhere outside.
  if (!d.contains(active) || active === (e.shiftKey ? first : last)) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  }
}

// Shows or hides the modal dialog `d`.
export function setDialogShown(d, shown) {
  if (d.hidden === !shown) return;
  d.hidden = !shown;
  update();
}

// Whether a modal dialog is shown.
export function modalShown() {
  return shownDialog() !== null;
}

export function bindModals() {
  dialogs = [...document.querySelectorAll('[role="dialog"][aria-modal="true"]')];
  // Before any other handler: the dialog's own fields stop Enter and Escape,
  // but Tab must never leave it.
  document.addEventListener("keydown", cycle, true);
  update();
}
