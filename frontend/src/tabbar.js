// The tab bar: one button per tab in front of the new-tab button, and
// renaming in place. It draws from the workspace state and redraws only what
// changed, so a workspace of a thousand tabs switches as fast as one of two.
import { $ } from "./bridge.js";
import { getState, subscribe } from "./workspace.js";
import { closeTab, commandsDone, moveTab, newTab, renameTab, switchTab } from "./commands.js";
import { bindField } from "./fields.js";

const tabbar = $("tabbar");
const btnNewTab = $("btn-new-tab");

// The buttons by tab id, and what each was last drawn from.
const buttons = new Map();
// The open rename field, if any: { id, input, done }.
let renaming = null;

// The unsaved mark: the bound file differs from the text, or no file is
// bound and the tab holds text.
function unsaved(tab) {
  return Boolean(tab.file_is_dirty) || (!tab.file_path && !tab.blank);
}

function makeButton(id) {
  const btn = document.createElement("button");
  btn.type = "button";
  btn.className = "tab";
  btn.setAttribute("role", "tab");
  btn.setAttribute("aria-controls", "editor");
  btn.id = "tab-" + id;
  btn.dataset.id = id;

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
  close.dataset.close = "";

  btn.append(index, titleEl, close);
  return { btn, index, titleEl, close, drawn: null };
}

// What a button shows of a tab at position `i`; drawn again only when it
// differs from what was drawn last.
function face(tab, i, active) {
  return { title: tab.title || "", n: i + 1, active, unsaved: unsaved(tab) };
}

function sameFace(a, b) {
  return a && a.title === b.title && a.n === b.n && a.active === b.active && a.unsaved === b.unsaved;
}

function draw(parts, f) {
  const { btn, index, titleEl, close } = parts;
  btn.classList.toggle("tab--active", f.active);
  btn.setAttribute("aria-selected", f.active ? "true" : "false");
  btn.title = f.title + "\nDouble-click to rename";
  index.textContent = String(f.n);
  titleEl.textContent = f.unsaved ? "● " + f.title : f.title;
  titleEl.classList.toggle("tab__title--unsaved", f.unsaved);
  close.setAttribute("aria-label", "Close tab: " + f.title);
  parts.drawn = f;
}

function render(state, previous) {
  if (state.tabs === previous.tabs && state.activeId === previous.activeId) return;
  const first = previous.tabs.length === 0;
  const live = new Set(state.tabs.map((t) => t.id));
  for (const [id, parts] of buttons) {
    if (!live.has(id)) {
      parts.btn.remove();
      buttons.delete(id);
    }
  }
  // A rename field ends with any redraw that changes its tab.
  if (renaming && !live.has(renaming.id)) endRename();

  let at = tabbar.firstElementChild;
  state.tabs.forEach((tab, i) => {
    let parts = buttons.get(tab.id);
    if (!parts) {
      parts = makeButton(tab.id);
      buttons.set(tab.id, parts);
      // A tab that comes while the page runs comes in with the entering
      // animation; the first drawing has none.
      if (!first) parts.btn.classList.add("tab--entering");
    }
    const f = face(tab, i, tab.id === state.activeId);
    if (!sameFace(parts.drawn, f)) draw(parts, f);
    if (at !== parts.btn) tabbar.insertBefore(parts.btn, at);
    else at = at.nextElementSibling;
  });
  if (state.activeId !== previous.activeId || first) keepActiveTabInView();
}

// ---- Clicks: one listener for the whole bar ----

function buttonOf(target) {
  const btn = target.closest(".tab");
  return btn && btn !== btnNewTab && tabbar.contains(btn) ? btn : null;
}

function onClick(e) {
  // The click that ends a drag is not a click on the tab.
  if (dragEndedAt !== null && e.timeStamp - dragEndedAt < 50) return;
  const btn = buttonOf(e.target);
  if (!btn || e.target.closest(".tab-rename-input")) return;
  if (e.target.closest("[data-close]")) closeTab(btn.dataset.id);
  else switchTab(btn.dataset.id);
}

async function onDoubleClick(e) {
  const btn = buttonOf(e.target);
  if (!btn || e.target.closest("[data-close]") || e.target.closest(".tab-rename-input")) return;
  // The double-click's first click may still be switching to this tab.
  await commandsDone();
  startRename(btn.dataset.id);
}

// ---- Renaming in place ----

function endRename() {
  if (!renaming) return;
  renaming.done = true;
  const parts = buttons.get(renaming.id);
  if (parts && renaming.input.isConnected) renaming.input.replaceWith(parts.titleEl);
  renaming = null;
}

function startRename(id) {
  const parts = buttons.get(id);
  if (!parts || (renaming && renaming.id === id)) return;
  endRename();
  const tab = getState().tabs.find((t) => t.id === id);
  const oldTitle = (tab && tab.title) || "";

  const input = document.createElement("input");
  input.type = "text";
  input.className = "tab-rename-input";
  input.maxLength = 32;
  input.value = oldTitle;
  input.setAttribute("aria-label", "Rename tab");
  const session = { id, input, done: false };
  renaming = session;

  // Commits at most once: Enter, or the field losing the focus.
  const commit = () => {
    if (session.done) return;
    endRename();
    const title = input.value.trim() || oldTitle;
    if (title !== oldTitle) renameTab(id, title);
  };
  // From the keyboard the focus goes back to the tab.
  const back = () => parts.btn.isConnected && parts.btn.focus();
  bindField(input, {
    enter: () => {
      commit();
      back();
    },
    escape: () => {
      if (session.done) return;
      endRename();
      back();
    },
  });
  input.addEventListener("blur", commit);

  parts.titleEl.replaceWith(input);
  input.focus();
  input.select();
}

export function isRenaming() {
  return renaming !== null;
}

// ---- Dragging a tab along the bar ----
//
// A press on a tab that moves a few pixels becomes a drag: a mark shows
// where the tab will land, letting go moves it there, Escape (or losing the
// pointer) leaves it where it was.

const DRAG_START_PX = 5;
const dropMark = document.createElement("div");
dropMark.id = "tab-drop-mark";
dropMark.className = "tab-drop-mark";
dropMark.setAttribute("aria-hidden", "true");
dropMark.hidden = true;

// { id, btn, pointerId, startX, active, to }
let drag = null;
let dragEndedAt = null;

function otherButtons(btn) {
  return [...tabbar.querySelectorAll(".tab:not(.tab--new)")].filter((b) => b !== btn);
}

// The place among the other tabs that the pointer at `x` points at, and
// where that gap is in the window.
function dropPlace(btn, x) {
  const others = otherButtons(btn).map((b) => b.getBoundingClientRect());
  const to = others.filter((r) => x > r.left + r.width / 2).length;
  const edge = to < others.length ? others[to].left - 2 : others.length ? others[others.length - 1].right + 1 : 0;
  return { to, edge };
}

// The mark stands over the bar, outside it, so that the bar holds tabs only.
function placeDropMark(edge) {
  const bar = tabbar.getBoundingClientRect();
  dropMark.style.left = Math.max(bar.left, Math.min(bar.right - 3, edge)) + "px";
  dropMark.style.top = bar.top + 6 + "px";
  dropMark.style.height = bar.height - 8 + "px";
}

function onPointerDown(e) {
  if (e.button !== 0 || drag) return;
  const btn = buttonOf(e.target);
  if (!btn || e.target.closest("[data-close]") || e.target.closest(".tab-rename-input")) return;
  drag = { id: btn.dataset.id, btn, pointerId: e.pointerId, startX: e.clientX, active: false, to: -1 };
}

function onPointerMove(e) {
  if (!drag || e.pointerId !== drag.pointerId) return;
  if (!drag.active) {
    if (Math.abs(e.clientX - drag.startX) < DRAG_START_PX) return;
    drag.active = true;
    tabbar.setPointerCapture(e.pointerId);
    drag.btn.classList.add("tab--dragging");
    dropMark.hidden = false;
  }
  const { to, edge } = dropPlace(drag.btn, e.clientX);
  drag.to = to;
  placeDropMark(edge);
}

function endDrag() {
  if (!drag) return null;
  const ended = drag;
  drag = null;
  ended.btn.classList.remove("tab--dragging");
  dropMark.hidden = true;
  if (tabbar.hasPointerCapture(ended.pointerId)) tabbar.releasePointerCapture(ended.pointerId);
  return ended;
}

function onPointerUp(e) {
  if (!drag || e.pointerId !== drag.pointerId) return;
  const ended = endDrag();
  if (!ended.active) return;
  dragEndedAt = e.timeStamp;
  if (ended.to >= 0) moveTab(ended.id, ended.to);
}

// Whether a tab is being dragged; Escape then cancels the drag.
export function isDraggingTab() {
  return drag !== null && drag.active;
}

export function cancelTabDrag() {
  const ended = endDrag();
  if (ended && ended.active) dragEndedAt = performance.now();
}

// ---- The active tab stays in view ----
//
// The row scrolls sideways without a scroll bar when its tabs do not fit.
// Every switch scrolls it just far enough to show the whole active tab, and
// a little further to show the new-tab button too when the active tab is the
// last one. A vertical mouse wheel over the row scrolls it sideways, since
// many mice have no other way to reach the hidden tabs.

const WHEEL_LINE_PX = 40;

function keepActiveTabInView() {
  const btn = tabbar.querySelector(".tab--active");
  if (!btn) return;
  const last = btn.nextElementSibling === btnNewTab ? btnNewTab : btn;
  const pad = parseFloat(getComputedStyle(tabbar).paddingLeft) || 0;
  const bar = tabbar.getBoundingClientRect();
  const left = btn.getBoundingClientRect().left - (bar.left + pad);
  const right = last.getBoundingClientRect().right - (bar.right - pad);
  if (left < 0) tabbar.scrollLeft += left;
  else if (right > 0) tabbar.scrollLeft += Math.min(right, left);
}

function scrollTabbarByWheel(e) {
  // A sideways wheel or Shift+wheel already scrolls the row.
  if (e.deltaY === 0 || Math.abs(e.deltaX) >= Math.abs(e.deltaY)) return;
  if (tabbar.scrollWidth <= tabbar.clientWidth) return;
  const step = e.deltaMode === WheelEvent.DOM_DELTA_LINE ? WHEEL_LINE_PX : 1;
  e.preventDefault();
  tabbar.scrollLeft += e.deltaY * step;
}

export function bindTabbar() {
  subscribe(render);
  tabbar.addEventListener("click", onClick);
  tabbar.addEventListener("dblclick", onDoubleClick);
  document.body.append(dropMark);
  tabbar.addEventListener("pointerdown", onPointerDown);
  tabbar.addEventListener("pointermove", onPointerMove);
  tabbar.addEventListener("pointerup", onPointerUp);
  tabbar.addEventListener("pointercancel", cancelTabDrag);
  tabbar.addEventListener("lostpointercapture", () => isDraggingTab() && cancelTabDrag());
  btnNewTab.addEventListener("click", newTab);
  tabbar.addEventListener("wheel", scrollTabbarByWheel, { passive: false });
  // Widths change when the web fonts arrive and when the window is resized.
  window.addEventListener("resize", keepActiveTabInView);
  if (document.fonts) document.fonts.ready.then(keepActiveTabInView);
}
