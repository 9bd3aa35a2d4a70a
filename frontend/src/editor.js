// The editor and its autosave. One editor view shows the active tab; every tab
// the window has shown keeps its own editor state (text, undo history,
// selection, open find panel) and scroll position while the window lives.
//
// The text is kept exactly: lines are split at line feeds only, so carriage
// returns, U+2028/U+2029 and the like stay in the text as they came (drawn as
// visible marks), and what is saved is byte for byte what was loaded plus the
// user's edits.
import { ChangeSet, Compartment, EditorState, Text } from "@codemirror/state";
import { EditorView, highlightSpecialChars, keymap, placeholder } from "@codemirror/view";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { openSearchPanel, search, searchKeymap } from "@codemirror/search";
import { $, app, errorText } from "./bridge.js";
import { ws, activeTab } from "./workspace.js";
import { isSaveStatusSaving, setCursorStatus, setSaveStatus, updateFileStatus } from "./status.js";

export const SAVE_DEBOUNCE_MS = 50;
// While input goes on without a pause, a save still goes out this often.
export const SAVE_MAX_WAIT_MS = 1000;

const PLACEHOLDER = "Start typing…";
const OFFLINE_NOTICE = "Bridge to the Jotwick service is unavailable — running in offline mode.";

const placeholderSlot = new Compartment();

function placeholderExtension(text) {
  return [placeholder(text), EditorView.contentAttributes.of({ "aria-placeholder": text })];
}

let placeholderText = PLACEHOLDER;

function extensions() {
  return [
    EditorState.lineSeparator.of("\n"),
    history(),
    search({ top: true }),
    highlightSpecialChars({ addSpecialChars: /[\r\u2028\u2029]/ }),
    EditorView.lineWrapping,
    EditorView.darkTheme.of(true),
    keymap.of([...searchKeymap, ...historyKeymap, ...defaultKeymap]),
    placeholderSlot.of(placeholderExtension(placeholderText)),
    EditorView.contentAttributes.of({
      id: "editor",
      "aria-label": "Scratchpad editor",
      "aria-multiline": "true",
      spellcheck: "false",
      autocorrect: "off",
      autocapitalize: "off",
      autocomplete: "off",
      writingsuggestions: "false",
    }),
    EditorView.editorAttributes.of({ class: "editor" }),
    EditorView.updateListener.of(onUpdate),
  ];
}

// What the editor holds for one tab, and where its autosave stands.
class TabSession {
  constructor(doc, cursor) {
    this.state = EditorState.create({ doc, selection: { anchor: cursor }, extensions: extensions() });
    this.scroll = null;
    // The tab record this session last read or wrote; while the page's copy
    // still holds that very record, the session's text is the newer one.
    this.tab = null;
    this.index = 0;
    this.key = null;
    // Edits not yet sent, relative to the text the service will hold once
    // the save in flight (if any) has been applied.
    this.pending = ChangeSet.empty(doc.length);
    // After a failed save the service's text is unknown: send it whole.
    this.needsWhole = false;
    // Saves of one tab go out one after another.
    this.chain = Promise.resolve();
  }
}

// Sessions by tab key: the id and how many earlier tabs share it, so tabs
// with the same id never share one.
const sessions = new Map();
let active = new TabSession("", 0);
let loading = false;
// Until the first workspace is shown, typing goes into a scratch state whose
// text is then added to the active tab.
let started = false;
let saveTimer = null;
let firstUnsentAt = null;

const view = new EditorView({ state: active.state, parent: $("editor-area") });
export const editorView = view;

function tabKey(tabs, i) {
  let n = 0;
  for (let j = 0; j < i; j++) if (tabs[j].id === tabs[i].id) n++;
  return tabs[i].id + "\u0000" + n;
}

function stateOf(s) {
  return s === active ? view.state : s.state;
}

function cursorLineOf(state) {
  return state.doc.lineAt(state.selection.main.from).number - 1;
}

function onUpdate(update) {
  if (update.docChanged || update.selectionSet) updateCursorStatus(update.state);
  if (!update.docChanged || loading) return;
  active.pending = active.pending.compose(update.changes);
  scheduleSave();
}

export function updateCursorStatus(state = view.state) {
  const pos = state.selection.main.from;
  const line = state.doc.lineAt(pos);
  setCursorStatus(line.number - 1, pos - line.from);
}

// Offset of the start of line `line` (zero-based, capped at the last line).
function lineStart(doc, line) {
  if (!(line > 0)) return 0;
  return doc.line(Math.min(line + 1, doc.lines)).from;
}

function activate(s) {
  if (s === active) return;
  const leaving = active;
  leaving.state = view.state;
  leaving.scroll = view.scrollSnapshot();
  active = s;
  // Keys that reached the editor while the switch was on its way belong to
  // the tab they were typed in: send them there. A session replaced because
  // the service holds another text for its tab sends nothing.
  const current = leaving.key !== null && sessions.get(leaving.key) === leaving;
  if (current && (!leaving.pending.empty || leaving.needsWhole)) {
    const at = ws.state.tabs.findIndex((_, i) => tabKey(ws.state.tabs, i) === leaving.key);
    if (at >= 0) {
      leaving.index = at;
      leaving.tab = ws.state.tabs[at];
      leaving.chain = leaving.chain.then(() => sendOnce(leaving));
    }
  }
  loading = true;
  try {
    view.setState(s.state);
    if (s.scroll) view.dispatch({ effects: s.scroll });
    else view.dispatch({ effects: EditorView.scrollIntoView(s.state.selection.main.head, { y: "center" }) });
  } finally {
    loading = false;
  }
}

function sameText(s, body) {
  const doc = stateOf(s).doc;
  return doc.length === body.length && doc.toString() === body;
}

// Puts the active tab into the editor: the tab's own editor state when the
// window has shown it before and its text is unchanged, else its text with
// the cursor at the start of its cursor line. Text typed before the first
// workspace arrived is kept, at that cursor.
export function loadActiveTabIntoEditor() {
  const tab = activeTab();
  if (!tab) return;
  const index = ws.state.active_index;
  const key = tabKey(ws.state.tabs, index);
  const body = tab.body || "";
  const early = started ? "" : view.state.doc.toString();
  started = true;

  let s = sessions.get(key);
  if (!s || (s.tab !== tab && !sameText(s, body))) {
    // Split once, at line feeds only, for both the cursor and the editor.
    const doc = Text.of(body.split("\n"));
    let cursor = 0;
    try {
      cursor = lineStart(doc, tab.cursor_line || 0);
    } catch {
      // Placing the cursor is a convenience; the text is in place either way.
    }
    s = new TabSession(doc, cursor);
    sessions.set(key, s);
  }
  s.tab = tab;
  s.index = index;
  s.key = key;
  activate(s);
  if (early) {
    const at = view.state.selection.main.from;
    view.dispatch({ changes: { from: at, insert: early }, selection: { anchor: at + early.length } });
  }
  view.focus();
  updateCursorStatus();
  updateFileStatus();
}

// Forgets the editor states of tabs that are no longer in the workspace.
export function pruneSessions() {
  const keep = new Set(ws.state.tabs.map((_, i) => tabKey(ws.state.tabs, i)));
  for (const [key, s] of sessions) if (!keep.has(key) && s !== active) sessions.delete(key);
}

export function editorText() {
  return view.state.doc.toString();
}

// Whether the tab's text holds anything but white space; for the active tab
// the editor's text counts, found without copying it.
export function tabHasText(tab, i) {
  if (started && i === ws.state.active_index && active.tab && active.tab.id === tab.id) {
    for (const iter = view.state.doc.iter(); !iter.next().done; ) if (/\S/.test(iter.value)) return true;
    return false;
  }
  return /\S/.test(tab.body || "");
}

export function focusEditor() {
  view.focus();
}

// Whether the focus is anywhere in the editor, its find panel included.
export function editorHasFocus() {
  return view.dom.contains(document.activeElement);
}

export function openFind() {
  view.focus();
  openSearchPanel(view);
}

export function showOfflineNotice() {
  placeholderText = OFFLINE_NOTICE;
  view.dispatch({ effects: placeholderSlot.reconfigure(placeholderExtension(OFFLINE_NOTICE)) });
}

// ---- Autosave ----

// Saves sent to the service and not answered yet, of any tab.
let savesInFlight = 0;

// The indicator comes to rest at "saved" once no edit waits for its save and
// no save is out.
function settleSaveStatus() {
  if (savesInFlight === 0 && saveTimer === null && active.pending.empty) setSaveStatus("saved");
}

export function cancelSaveTimer() {
  if (saveTimer !== null) {
    clearTimeout(saveTimer);
    saveTimer = null;
  }
}

// Sends 50 ms after the last input, and at the latest a second after the
// first input not yet sent, so that continuous typing is saved as it goes.
function scheduleSave() {
  const now = performance.now();
  if (firstUnsentAt === null) firstUnsentAt = now;
  cancelSaveTimer();
  setSaveStatus("saving");
  const wait = Math.max(0, Math.min(SAVE_DEBOUNCE_MS, firstUnsentAt + SAVE_MAX_WAIT_MS - now));
  saveTimer = setTimeout(() => {
    saveTimer = null;
    firstUnsentAt = null;
    flushSave();
  }, wait);
}

// Sends the active tab's unsent edits now; resolves once the service has
// answered every save of that tab so far.
export function flushSave() {
  const s = active;
  s.chain = s.chain.then(() => sendOnce(s));
  return s.chain;
}

// Sends what the editor holds before the editor shows another tab, so that
// no keystroke is lost or lands in the wrong tab.
export async function flushUnsent() {
  cancelSaveTimer();
  if (!active.pending.empty || active.needsWhole) await flushSave();
  else await active.chain;
}

function changeList(changes) {
  const list = [];
  changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => list.push([fromA, toA, inserted.toString()]));
  return list;
}

async function sendOnce(s) {
  const tab = ws.state.tabs[s.index];
  // The tab list changed under a session that is no longer shown: its
  // edits were sent before the change.
  if (!tab || (s.tab && tab.id !== s.tab.id)) return;
  const changes = s.pending;
  if (changes.empty && !s.needsWhole) {
    // A timer set for keys that a tab switch has sent already finds nothing
    // here; the indicator must not stay at "saving…" for them.
    if (isSaveStatusSaving()) settleSaveStatus();
    return;
  }
  if (s === active) firstUnsentAt = null;
  const st = stateOf(s);
  s.pending = ChangeSet.empty(st.doc.length);
  const line = cursorLineOf(st);
  tab.cursor_line = line;
  savesInFlight++;
  try {
    const api = app();
    if (!api) throw new Error("the bridge to the service is unavailable");
    let sent = false;
    if (!s.needsWhole && typeof api.SaveTabChanges === "function") {
      try {
        await api.SaveTabChanges(s.index, changes.length, changeList(changes), changes.newLength, line);
        sent = true;
      } catch (err) {
        // The service's text is not what these edits apply to: send it whole.
        if (!errorText(err).startsWith("save: ")) throw err;
      }
    }
    if (!sent) {
      const now = stateOf(s);
      const text = now.doc.toString();
      s.pending = ChangeSet.empty(now.doc.length);
      s.needsWhole = false;
      await api.SaveTab(s.index, text, cursorLineOf(now));
      tab.body = text;
    }
  } catch (err) {
    s.needsWhole = true;
    console.error("Jotwick: save failed", err);
    setSaveStatus("error");
    return;
  } finally {
    savesInFlight--;
  }
  // Newer input already waiting for its own save keeps it at "saving…".
  settleSaveStatus();
}
