// The page's state, in one place: the workspace as the service last answered
// with it (every tab without its text: the editor asks for a tab's text when
// it first shows it), and where the page stands — offline, saving. This is
// the only module that assigns it. The state is replaced whole and frozen,
// never edited in place; views subscribe and redraw from it.

// An offline page's one tab.
const OFFLINE_TAB = Object.freeze({
  id: "fallback",
  title: "scratch",
  cursor_line: 0,
  bytes: 0,
  blank: true,
});

let state = freeze({
  tabs: [],
  activeId: null,
  version: 0,
  // Set once the page has given up on the bridge; nothing leads back.
  offline: false,
  // The save indicator: "saved", "saving" or "error", and when the last save
  // was answered (null before any).
  save: "saved",
  savedAt: null,
  // Why the service cannot write the workspace to the disk (it keeps
  // trying), or null while its writes succeed.
  notSaved: null,
  // Tabs edited together with someone: tab id → the other side's name.
  live: Object.freeze({}),
});

const listeners = new Set();

function freeze(s) {
  for (const t of s.tabs) Object.freeze(t);
  Object.freeze(s.tabs);
  return Object.freeze(s);
}

function assign(changes) {
  const previous = state;
  state = freeze({ ...state, ...changes });
  for (const listener of [...listeners]) listener(state, previous);
}

export function getState() {
  return state;
}

// Calls `listener(state, previous)` after every change; returns the way to
// stop.
export function subscribe(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function activeTab(s = state) {
  return s.tabs.find((t) => t.id === s.activeId);
}

export function tabIndex(id, s = state) {
  return s.tabs.findIndex((t) => t.id === id);
}

// The workspace as one of the service's page methods answers with it.
export function showWorkspace(ws) {
  assign({ tabs: ws.tabs.map((t) => ({ ...t })), activeId: ws.active_id, version: ws.version });
}

export function goOffline() {
  assign({ tabs: [{ ...OFFLINE_TAB }], activeId: OFFLINE_TAB.id, version: 0, offline: true });
}

// The editor tells what its keys did to a tab before the service's next
// answer says so (whether it holds text; that a bound file no longer matches
// it): the unsaved mark follows the keys, not the saves.
export function markTab(id, changes) {
  const i = tabIndex(id);
  if (i < 0 || Object.keys(changes).every((k) => state.tabs[i][k] === changes[k])) return;
  const tabs = state.tabs.slice();
  tabs[i] = { ...tabs[i], ...changes };
  assign({ tabs });
}

// "with Maya", or "with someone" before the other side has given a name.
export function withPeer(peer) {
  return "with " + (peer || "someone");
}

// Marks tab `id` as edited together with `peer`, or no longer (null).
export function setLive(id, peer) {
  const live = { ...state.live };
  if (peer === null) delete live[id];
  else live[id] = peer;
  assign({ live: Object.freeze(live) });
}

// The service's word on its writes: the reason they fail, or null.
export function setNotSaved(reason) {
  if (reason === state.notSaved) return;
  assign({ notSaved: reason });
}

export function setSaveStatus(save) {
  if (save === state.save && save !== "saved") return;
  assign({ save, savedAt: save === "saved" ? new Date() : state.savedAt });
}
