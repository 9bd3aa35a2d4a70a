// The tab bar: a slot per tab in front of the new-tab button, and renaming
// in place. Each slot holds the tab itself and, beside it, its close button;
// the tablist owns the tabs alone (aria-owns), so that neither the close
// buttons nor the new-tab button nor a rename field sit inside a tab or the
// tablist. It draws from the workspace state and redraws only what changed,
// so a workspace of a thousand tabs switches as fast as one of two.
import { $ } from "./bridge.js";
import { getState, subscribe, withPeer } from "./workspace.js";
import { closeTab, commandsDone, moveTab, newTab, renameTab, switchTab } from "./commands.js";
import { bindField } from "./fields.js";
import { focusEditor } from "./editor.js";

const tabbar = $("tabbar");
const tablist = $("tablist");
const btnNewTab = $("btn-new-tab");

// The slots by tab id, and what each was last drawn from.
const slots = new Map();
// The open rename field, if any: { id, input, done }.
let renaming = null;
// The tab ids in the order the tablist was last told.
let owned = "";

// The unsaved mark: the bound file differs from the text, or no file is
// bound and the tab holds text.
function unsaved(tab) {
  return Boolean(tab.file_is_dirty) || (!tab.file_path && !tab.blank);
}

function makeSlot(id) {
  const slot = document.createElement("div");
  slot.className = "tab-slot";
  slot.dataset.id = id;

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
  // The mark is a glyph; the tab's name says "unsaved" in words.
  titleEl.setAttribute("aria-hidden", "true");
  btn.append(index, titleEl);

  const close = document.createElement("button");
  close.type = "button";
  close.className = "tab__close";
  close.title = "Close tab (Ctrl+W)";
  close.textContent = "×";
  close.dataset.close = "";

  slot.append(btn, close);
  return { slot, btn, index, titleEl, close, drawn: null };
}

// What a slot shows of a tab at position `i`; drawn again only when it
// differs from what was drawn last.
// `peer`: the name of whom the tab is edited together with, or null.
function face(tab, i, active, peer) {
  return { title: tab.title || "", n: i + 1, active, unsaved: unsaved(tab), peer };
}

function sameFace(a, b) {
  return (
    a && a.title === b.title && a.n === b.n && a.active === b.active && a.unsaved === b.unsaved && a.peer === b.peer
  );
}


function draw(parts, f) {
  const { btn, index, titleEl, close } = parts;
  btn.classList.toggle("tab--active", f.active);
  btn.setAttribute("aria-selected", f.active ? "true" : "false");
  // One stop for Tab among the tabs: the active one, arrows do the rest;
  // the active tab's close button is the stop after it.
  btn.tabIndex = f.active ? 0 : -1;
  close.tabIndex = f.active ? 0 : -1;
  const live = f.peer === null ? "" : ", edited together " + withPeer(f.peer);
  btn.setAttribute("aria-label", (f.unsaved ? f.title + ", unsaved" : f.title) + live);
  btn.title = f.peer === null ? f.title : f.title + " — editing together " + withPeer(f.peer);
  index.textContent = String(f.n);
  titleEl.textContent = (f.peer === null ? "" : "⇄ ") + (f.unsaved ? "● " + f.title : f.title);
  titleEl.classList.toggle("tab__title--unsaved", f.unsaved);
  close.setAttribute("aria-label", "Close " + f.title);
  parts.drawn = f;
}

function render(state, previous) {
  if (state.tabs === previous.tabs && state.activeId === previous.activeId && state.live === previous.live) return;
  const first = previous.tabs.length === 0;
  const live = new Set(state.tabs.map((t) => t.id));
  for (const [id, parts] of slots) {
    if (!live.has(id)) {
      parts.slot.remove();
      slots.delete(id);
    }
  }
  // A rename field ends with any redraw that changes its tab.
  if (renaming && !live.has(renaming.id)) endRename();

  let at = tabbar.firstElementChild;
  state.tabs.forEach((tab, i) => {
    let parts = slots.get(tab.id);
    if (!parts) {
      parts = makeSlot(tab.id);
      slots.set(tab.id, parts);
      // A tab that comes while the page runs comes in with the entering
      // animation; the first drawing has none.
      if (!first) parts.slot.classList.add("tab--entering");
    }
    const peer = Object.hasOwn(state.live, tab.id) ? state.live[tab.id] : null;
    const f = face(tab, i, tab.id === state.activeId, peer);
    if (!sameFace(parts.drawn, f)) draw(parts, f);
    if (at !== parts.slot) tabbar.insertBefore(parts.slot, at);
    else at = at.nextElementSibling;
  });
  const order = state.tabs.map((t) => "tab-" + t.id).join(" ");
  if (order !== owned) {
    owned = order;
    tablist.setAttribute("aria-owns", order);
  }
  if (state.activeId !== previous.activeId || first) keepActiveTabInView();
}

// ---- Clicks: one listener for the whole bar ----

// The id of the tab itself (not its close button, not a rename field)
// under `target`, or null.
function tabIdOf(target) {
  const tab = target instanceof Element ? target.closest(".tab-slot > .tab") : null;
  return tab && tabbar.contains(tab) ? tab.dataset.id : null;
}

function onClick(e) {
  // The click that ends a drag is not a click on the tab.
  if (swallowClick) {
    swallowClick = false;
    return;
  }
  const close = e.target.closest(".tab-slot > [data-close]");
  const id = tabIdOf(e.target);
  if (close && tabbar.contains(close)) closeTab(close.parentElement.dataset.id);
  else if (id) switchTab(id);
}

async function onDoubleClick(e) {
  const id = tabIdOf(e.target);
  if (!id) return;
  // The double-click's first click may still be switching to this tab.
  await commandsDone();
  startRename(id);
}

// ---- The keys of a focused tab ----
//
// The keyboard router's table holds these keys (they are listed with the
// others); these are what they do. Left and Right go to the tab before and
// after the focused one (round the ends), Home and End to the first and
// last, each selected as it is reached; F2 renames it; Delete closes it as
// Ctrl+W would, so that it can be reopened.

function focusTab(id) {
  const parts = slots.get(id);
  if (parts && parts.btn.isConnected) parts.btn.focus();
}

export function isOnTab(e) {
  return tabIdOf(e.target) !== null;
}

// `where`: "next", "previous", "first" or "last".
export async function selectTabFrom(e, where) {
  const id = tabIdOf(e.target);
  if (!id) return;
  const { tabs } = getState();
  const n = tabs.length;
  const i = tabs.findIndex((t) => t.id === id);
  const to = { next: (i + 1) % n, previous: (i - 1 + n) % n, first: 0, last: n - 1 }[where];
  const toId = tabs[to].id;
  focusTab(toId);
  await switchTab(toId);
  focusTab(toId);
}

export function renameTabFrom(e) {
  const id = tabIdOf(e.target);
  if (id) startRename(id, { fromKeyboard: true });
}

export async function closeTabFrom(e) {
  const id = tabIdOf(e.target);
  if (!id) return;
  await closeTab(id);
  await commandsDone();
  focusTab(getState().activeId);
}

// ---- Renaming in place ----

function endRename() {
  if (!renaming) return;
  renaming.done = true;
  const parts = slots.get(renaming.id);
  if (parts) parts.btn.classList.remove("tab--renaming");
  renaming.input.remove();
  renaming = null;
}

// From the keyboard the focus goes back to the tab afterwards, after a
// double-click to the editor.
function startRename(id, { fromKeyboard = false } = {}) {
  const parts = slots.get(id);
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
  const back = () => {
    if (fromKeyboard) focusTab(id);
    else focusEditor();
  };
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

  // The field lies over the title, beside the tab rather than in it.
  parts.btn.classList.add("tab--renaming");
  const title = parts.titleEl.getBoundingClientRect();
  const slot = parts.slot.getBoundingClientRect();
  input.style.left = title.left - slot.left + "px";
  input.style.width = title.width + "px";
  parts.slot.append(input);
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

// { id, slot, pointerId, startX, active, to }
let drag = null;
// The button's release that ends a drag, or follows one cancelled, makes a
// click of its own; it is no click on a tab. The next press forgets it.
let swallowClick = false;

function otherSlots(slot) {
  return [...tabbar.querySelectorAll(".tab-slot")].filter((s) => s !== slot);
}

// The place among the other tabs that the pointer at `x` points at, and
// where that gap is in the window.
function dropPlace(slot, x) {
  const others = otherSlots(slot).map((b) => b.getBoundingClientRect());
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
  swallowClick = false;
  const id = tabIdOf(e.target);
  if (!id) return;
  drag = { id, slot: slots.get(id).slot, pointerId: e.pointerId, startX: e.clientX, active: false, to: -1 };
}

function onPointerMove(e) {
  if (!drag || e.pointerId !== drag.pointerId) return;
  if (!drag.active) {
    if (Math.abs(e.clientX - drag.startX) < DRAG_START_PX) return;
    drag.active = true;
    tabbar.setPointerCapture(e.pointerId);
    drag.slot.classList.add("tab--dragging");
    dropMark.hidden = false;
  }
  const { to, edge } = dropPlace(drag.slot, e.clientX);
  drag.to = to;
  placeDropMark(edge);
}

function endDrag() {
  if (!drag) return null;
  const ended = drag;
  drag = null;
  ended.slot.classList.remove("tab--dragging");
  dropMark.hidden = true;
  if (tabbar.hasPointerCapture(ended.pointerId)) tabbar.releasePointerCapture(ended.pointerId);
  return ended;
}

function onPointerUp(e) {
  if (!drag || e.pointerId !== drag.pointerId) return;
  const ended = endDrag();
  if (!ended.active) return;
  swallowClick = true;
  if (ended.to >= 0) moveTab(ended.id, ended.to);
}

// Whether a tab is being dragged; Escape then cancels the drag.
export function isDraggingTab() {
  return drag !== null && drag.active;
}

export function cancelTabDrag() {
  const ended = endDrag();
  if (ended && ended.active) swallowClick = true;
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
  const active = tabbar.querySelector(".tab--active");
  if (!active) return;
  const btn = active.parentElement;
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
