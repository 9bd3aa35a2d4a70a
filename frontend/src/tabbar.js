// The tab bar: one button per tab in front of the new-tab button, and
// renaming in place. It draws from the workspace state and redraws only what
// changed, so a workspace of a thousand tabs switches as fast as one of two.
import { $ } from "./bridge.js";
import { getState, subscribe } from "./workspace.js";
import { closeTab, commandsDone, newTab, renameTab, switchTab } from "./commands.js";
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
  btnNewTab.addEventListener("click", newTab);
  tabbar.addEventListener("wheel", scrollTabbarByWheel, { passive: false });
  // Widths change when the web fonts arrive and when the window is resized.
  window.addEventListener("resize", keepActiveTabInView);
  if (document.fonts) document.fonts.ready.then(keepActiveTabInView);
}
