// The tab bar: one button per tab in front of the new-tab button, the tab
// count, and renaming in place.
import { $, app } from "./bridge.js";
import { ws } from "./workspace.js";
import { setTabCount } from "./status.js";
import { tabHasText } from "./editor.js";
import { closeTab, switchTab, switching } from "./commands.js";

const tabbar = $("tabbar");
const btnNewTab = $("btn-new-tab");

// The open rename field's commit guard; a redraw retires it so that the field
// it removes can never commit a second time.
let renameSession = null;

// Tab buttons in tab order. Ids need not be unique, so a button belongs to a
// position among the tabs of its id ("the second tab with id x"). A redraw
// updates the buttons it already has, so a click, a double-click or keyboard
// focus that spans a redraw stays on the same element.
const tabButtons = new Map();

function buttonKey(tabs, i) {
  let n = 0;
  for (let j = 0; j < i; j++) if (tabs[j].id === tabs[i].id) n++;
  return tabs[i].id + "\u0000" + n;
}

// The button's current position, looked up at each click: the list may have
// changed since the button was made.
function indexOfButton(parts) {
  const tabs = ws.state.tabs;
  for (let i = 0; i < tabs.length; i++) if (tabButtons.get(buttonKey(tabs, i)) === parts) return i;
  return -1;
}

function hasUnsavedMark(tab, i) {
  if (tab.file_is_dirty) return true;
  return !tab.file_path && tabHasText(tab, i);
}

function makeTabButton(id, n) {
  const btn = document.createElement("button");
  btn.type = "button";
  btn.className = "tab";
  btn.setAttribute("role", "tab");
  btn.setAttribute("aria-controls", "editor");
  // The first tab of an id gets "tab-<id>"; later ones a suffix, so that
  // element ids stay unique.
  btn.id = "tab-" + id + (n > 0 ? "-" + (n + 1) : "");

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

  btn.append(index, titleEl, close);
  const parts = { btn, index, titleEl, close };
  close.addEventListener("click", (e) => {
    e.stopPropagation();
    const i = indexOfButton(parts);
    if (i >= 0) closeTab(i);
  });
  close.addEventListener("dblclick", (e) => e.stopPropagation());
  btn.addEventListener("click", () => {
    const i = indexOfButton(parts);
    if (i >= 0) switchTab(i);
  });
  btn.addEventListener("dblclick", async () => {
    // The double-click's first click may still be switching to this tab;
    // open the field once that is done.
    await switching();
    const i = indexOfButton(parts);
    if (i >= 0) startRename(btn, titleEl, i);
  });
  return parts;
}

export function renderTabs() {
  if (renameSession) renameSession.done = true;
  renameSession = null;

  const tabs = ws.state.tabs;
  const keys = tabs.map((_, i) => buttonKey(tabs, i));
  const live = new Set(keys);
  for (const [key, parts] of tabButtons) {
    if (!live.has(key)) {
      parts.btn.remove();
      tabButtons.delete(key);
    }
  }

  tabs.forEach((tab, i) => {
    let parts = tabButtons.get(keys[i]);
    if (!parts) {
      const n = Number(keys[i].slice(keys[i].lastIndexOf("\u0000") + 1));
      parts = makeTabButton(tab.id, n);
      tabButtons.set(keys[i], parts);
    }
    const { btn, index, titleEl, close } = parts;
    const title = tab.title || "";
    const active = i === ws.state.active_index;
    btn.classList.toggle("tab--active", active);
    btn.setAttribute("aria-selected", active ? "true" : "false");
    btn.title = title + "\nDouble-click to rename";
    index.textContent = String(i + 1);
    const unsaved = hasUnsavedMark(tab, i);
    titleEl.textContent = unsaved ? "● " + title : title;
    titleEl.classList.toggle("tab__title--unsaved", unsaved);
    close.setAttribute("aria-label", "Close tab: " + title);
    // A rename left open ends with the redraw.
    const field = btn.querySelector(".tab-rename-input");
    if (field) field.replaceWith(titleEl);

    const at = tabbar.children[i];
    if (at !== btn) tabbar.insertBefore(btn, at);

    if (tab._new) {
      btn.classList.add("tab--entering");
      delete tab._new;
    }
  });

  setTabCount(tabs.length);
  keepActiveTabInView();
}

// ---- The active tab stays in view ----
//
// The row scrolls sideways without a scroll bar when its tabs do not fit.
// Every redraw (start-up, switch, new, close, rename, reopen) scrolls it just
// far enough to show the whole active tab, and a little further to show the
// new-tab button too when the active tab is the last one. A vertical mouse
// wheel over the row scrolls it sideways, since many mice have no other way
// to reach the hidden tabs.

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
  tabbar.addEventListener("wheel", scrollTabbarByWheel, { passive: false });
  // Widths change when the web fonts arrive and when the window is resized.
  window.addEventListener("resize", keepActiveTabInView);
  if (document.fonts) document.fonts.ready.then(keepActiveTabInView);
}

function startRename(btn, titleEl, i) {
  if (btn.querySelector(".tab-rename-input")) return;
  const oldTitle = (ws.state.tabs[i] && ws.state.tabs[i].title) || "";

  const input = document.createElement("input");
  input.type = "text";
  input.className = "tab-rename-input";
  input.maxLength = 32;
  input.value = oldTitle;
  input.setAttribute("aria-label", "Rename tab");
  const session = { done: false };
  renameSession = session;

  const commit = async () => {
    if (session.done) return;
    session.done = true;
    const newTitle = input.value.trim() || oldTitle;
    try {
      ws.state = await app().RenameTab(i, newTitle);
    } catch {
      // A failed rename keeps the old title; the redraw below brings it back.
    }
    renderTabs();
  };

  input.addEventListener("keydown", (e) => {
    e.stopPropagation();
    if (e.key === "Enter") {
      e.preventDefault();
      commit();
    } else if (e.key === "Escape") {
      e.preventDefault();
      session.done = true;
      renderTabs();
    }
  });
  input.addEventListener("blur", commit);
  // Clicks in the field must not reach the tab button (a switch would redraw).
  input.addEventListener("click", (e) => e.stopPropagation());
  input.addEventListener("dblclick", (e) => e.stopPropagation());

  titleEl.replaceWith(input);
  input.focus();
  input.select();
}
