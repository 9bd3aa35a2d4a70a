// The editor. One editor view shows the active tab; every tab the window has
// shown keeps its own editor state (text, undo history, selection, open find
// panel, line ending) and scroll position while the window lives. A tab's
// text crosses the bridge the first time the tab is shown, never before: a
// tab the user never looks at never reaches the page. Its edits are saved by
// autosave.js.
//
// The text is kept exactly: what is saved is byte for byte what was loaded
// plus the user's edits (see plaintext.js for the keys and line endings).
import { ChangeSet, Compartment, EditorState } from "@codemirror/state";
import { EditorView, placeholder } from "@codemirror/view";
import { openSearchPanel } from "@codemirror/search";
import { $, app } from "./bridge.js";
import { activeTab, getState, markTab, subscribe } from "./workspace.js";
import { LINE_ENDINGS, detectLineEnding, lineEndingName, plainTextExtensions } from "./plaintext.js";
import { bindAutosave, scheduleSave, sendLater } from "./autosave.js";

export { flushSave, flushUnsent } from "./autosave.js";

const PLACEHOLDER = "Start typing…";
const OFFLINE_NOTICE = "Bridge to the Jotwick service is unavailable — running in offline mode.";

const placeholderSlot = new Compartment();
// What editing together adds to a tab's state (live.js); empty otherwise.
const liveSlot = new Compartment();
let placeholderText = PLACEHOLDER;

function placeholderExtension(text) {
  return [placeholder(text), EditorView.contentAttributes.of({ "aria-placeholder": text })];
}

function extensions(eol) {
  return [
    plainTextExtensions(eol),
    EditorView.lineWrapping,
    EditorView.darkTheme.of(true),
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
    liveSlot.of([]),
  ];
}

// What the editor holds for one tab, and where its autosave stands.
class TabSession {
  constructor(id, text, cursorLine) {
    this.id = id;
    this.eol = presetEol.get(id) || detectLineEnding(text);
    presetEol.delete(id);
    const doc = EditorState.create({ doc: text, extensions: [EditorState.lineSeparator.of(this.eol)] }).doc;
    const line = cursorLine > 0 ? Math.min(cursorLine + 1, doc.lines) : 1;
    this.state = EditorState.create({ doc, selection: { anchor: doc.line(line).from }, extensions: extensions(this.eol) });
    this.scroll = null;
    // Where its autosave stands (autosave.js): the text the service will
    // hold once the saves sent so far are in, and the edits made since,
    // against it.
    this.sent = doc;
    this.pending = ChangeSet.empty(doc.length);
    // After a failed save the service's text is unknown: send it whole.
    this.needsWhole = false;
    // Saves of one tab go out one after another.
    this.chain = Promise.resolve();
  }
}

// Sessions by tab id.
const sessions = new Map();
// Line endings a tab's editor is to use when it is made, in place of the one
// its text has most of: a tab edited together splits lines as the host does.
const presetEol = new Map();
// What the view shows; before the first workspace arrives, a scratch session
// whose text is then added to the tab shown first.
let active = new TabSession(null, "", 0);
let started = false;
let loading = false;
// Counts the tabs asked to be shown, so that a slow text for a tab the user
// has left again is not shown over a newer one.
let showing = 0;

const view = new EditorView({ state: active.state, parent: $("editor-area") });
export const editorView = view;

// Listeners of the cursor position and line ending, for the status bar.
const cursorListeners = new Set();

export function onCursor(listener) {
  cursorListeners.add(listener);
  reportCursor();
  return () => cursorListeners.delete(listener);
}

function reportCursor(state = view.state) {
  const pos = state.selection.main.from;
  const line = state.doc.lineAt(pos);
  const at = { line: line.number - 1, column: pos - line.from, eol: lineEndingName(active.eol) };
  for (const listener of cursorListeners) listener(at);
}

function stateOf(s) {
  return s === active ? view.state : s.state;
}

bindAutosave({ shown: () => active, stateOf, forget: (s) => sessions.delete(s.id) });

function onUpdate(update) {
  if (update.docChanged || update.selectionSet) reportCursor(update.state);
  if (!loading && active.id !== null) for (const listener of updateListeners) listener(active.id, update);
  if (!update.docChanged || loading) return;
  active.pending = active.pending.compose(update.changes);
  const blank = !docHasText(update.state.doc);
  if (active.id !== null) {
    // As the service will see it: a bound file differs once the text has
    // changed (until the next save to it).
    const tab = activeTab();
    const changes = { blank };
    if (tab && tab.id === active.id && tab.file_path) changes.file_is_dirty = true;
    markTab(active.id, changes);
  }
  scheduleSave();
}

function docHasText(doc) {
  for (const iter = doc.iter(); !iter.next().done; ) if (/\S/.test(iter.value)) return true;
  return false;
}

function activate(s) {
  if (s === active) return;
  const leaving = active;
  leaving.state = view.state;
  leaving.scroll = view.scrollSnapshot();
  active = s;
  // Keys that reached the editor while the switch was on its way belong to
  // the tab they were typed in: they are sent there. A session replaced
  // because the service holds another text for its tab sends nothing.
  if (sessions.get(leaving.id) === leaving && (!leaving.pending.empty || leaving.needsWhole)) sendLater(leaving);
  loading = true;
  try {
    view.setState(s.state);
    // Which tab the editor shows, for whoever looks at the page from outside.
    view.dom.dataset.tab = s.id === null ? "" : s.id;
    if (s.scroll) view.dispatch({ effects: s.scroll });
    else view.dispatch({ effects: EditorView.scrollIntoView(s.state.selection.main.head, { y: "center" }) });
  } finally {
    loading = false;
  }
}

// Shows the tab `id`: its own editor state when the window has shown it
// before, else its text, asked of the service, with the cursor at the start
// of its cursor line. Text typed before the first workspace arrived is
// added to the first tab shown, at that cursor.
async function show(id) {
  const ticket = ++showing;
  if (!sessions.has(id)) {
    const tab = activeTab();
    let text = "";
    if (!getState().offline) {
      try {
        text = await app().TabText(id);
      } catch (err) {
        // The tab is gone already (the next workspace drops it), or the
        // service is: nothing to show.
        console.error("Jotwick: loading a tab's text failed", err);
        return;
      }
    }
    // The user has moved on to another tab meanwhile.
    if (ticket !== showing) return;
    if (!sessions.has(id)) sessions.set(id, new TabSession(id, text, tab ? tab.cursor_line || 0 : 0));
  }
  const early = started ? null : active;
  started = true;
  activate(sessions.get(id));
  if (early && !early.pending.empty) {
    // Keys typed before the workspace arrived: added at the tab's cursor.
    const typed = early.state.doc.toString();
    const at = view.state.selection.main.from;
    view.dispatch({ changes: { from: at, insert: typed }, selection: { anchor: at + typed.length } });
  }
  // The editor takes the focus, unless the user is in a field of its own
  // (a rename, a dialog) by the time the text has arrived, or goes along
  // the tab bar with the keyboard (a tab clicked gives the editor the keys).
  const el = document.activeElement;
  const elsewhere =
    el &&
    !view.dom.contains(el) &&
    (el.matches("input, textarea") ||
      el.closest("[role=dialog]:not([hidden])") ||
      (el.matches("[role=tab]") && el.matches(":focus-visible")));
  if (!elsewhere) view.focus();
  reportCursor();
}

// The tab the editor shows, or is fetching the text of, and the promise
// that settles once it shows.
let wanted = null;
let shown = Promise.resolve();

// Settles once the editor shows the workspace's active tab (its text may
// have to come from the service first).
export function whenShown() {
  return shown;
}

// Follows the workspace: shows its active tab, and forgets the editor states
// of tabs that are no longer in it.
subscribe((state, previous) => {
  if (state.tabs !== previous.tabs) {
    const ids = new Set(state.tabs.map((t) => t.id));
    for (const id of sessions.keys()) if (!ids.has(id) && sessions.get(id) !== active) sessions.delete(id);
  }
  if (state.activeId !== null && state.activeId !== wanted) {
    wanted = state.activeId;
    shown = show(wanted);
  }
});

// The service replaced the tab's text (a file opened into it, the only tab
// closed and emptied): the editor state the window kept for it is stale. The
// caller has sent the tab's edits first.
export function replaceTabText(id, text, why = "replaced") {
  for (const listener of replaceListeners) listener(id, why);
  const fresh = new TabSession(id, text, 0);
  const old = sessions.get(id);
  sessions.set(id, fresh);
  if (old === active) {
    activate(fresh);
    reportCursor();
  }
}

// ---- For editing together ----

const updateListeners = new Set();
const replaceListeners = new Set();

// Calls `listener(id, update)` after every update of the tab shown.
export function onTabUpdate(listener) {
  updateListeners.add(listener);
}

// Calls `listener(id, why)` before the service's text replaces tab `id`'s
// editor state (replaceTabText; `why` "closed" for the only tab emptied).
export function onTabReplaced(listener) {
  replaceListeners.add(listener);
}

// Tab `id`'s editor will split its text at `eol`, when the window first
// shows it.
export function presetLineEnding(id, eol) {
  if (!sessions.has(id)) presetEol.set(id, eol);
}

// The editor state of tab `id`, or null when the window has not shown it.
export function tabState(id) {
  const s = sessions.get(id);
  return s ? stateOf(s) : null;
}

// Tab `id`'s text as the service holds it (its own line ending), and that ending.
export function tabTextOf(id) {
  const s = sessions.get(id);
  if (!s) return null;
  const doc = stateOf(s).doc;
  return { text: doc.sliceString(0, doc.length, s.eol), eol: s.eol };
}

// Applies the transaction described by `change` to tab `id`'s editor state,
// shown or not; what it changes is saved like any edit. Nothing happens when
// the window holds no state for the tab.
export function updateTab(id, change) {
  const s = sessions.get(id);
  if (!s) return;
  if (s === active) {
    view.dispatch(change);
    return;
  }
  const tr = s.state.update(change);
  s.state = tr.state;
  if (tr.docChanged) {
    s.pending = s.pending.compose(tr.changes);
    sendLater(s);
  }
}

// Puts `extension` into tab `id`'s editor state in place of what editing
// together added before ([] takes it out).
export function setLiveExtension(id, extension) {
  updateTab(id, { effects: liveSlot.reconfigure(extension) });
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

// The number of lines of the tab shown.
export function lineCount() {
  return view.state.doc.lines;
}

// Moves the cursor to the start of line `n` (1-based; clamped to the text),
// scrolls it into view and gives the editor the focus.
export function goToLine(n) {
  const doc = view.state.doc;
  const line = doc.line(Math.max(1, Math.min(doc.lines, n)));
  view.dispatch({ selection: { anchor: line.from }, effects: EditorView.scrollIntoView(line.from, { y: "center" }) });
  view.focus();
}

// Selects `length` units from `column` of line `n` (1-based) of the tab
// shown, clamped to the line, and scrolls there.
export function selectInLine(n, column, length) {
  const doc = view.state.doc;
  const line = doc.line(Math.max(1, Math.min(doc.lines, n)));
  const from = Math.min(line.to, line.from + column);
  const to = Math.min(line.to, from + length);
  view.dispatch({ selection: { anchor: from, head: to }, effects: EditorView.scrollIntoView(from, { y: "center" }) });
  view.focus();
}

export function showOfflineNotice() {
  placeholderText = OFFLINE_NOTICE;
  view.dispatch({ effects: placeholderSlot.reconfigure(placeholderExtension(OFFLINE_NOTICE)) });
}

// The line ending of the tab shown (for tests and the status bar).
export function shownLineEnding() {
  return active.eol;
}

export { LINE_ENDINGS };
