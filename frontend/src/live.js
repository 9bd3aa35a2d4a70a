// Editing a tab together. The service joins our tab to a peer's over a live
// channel and passes records both ways ("live:" events in, LiveSend out);
// this module keeps the two editors in step with the editor library's
// collaboration extension.
//
// The host holds the authority: every edit, its own and the guest's, gets
// its place in one list there, and the host sends each as it is placed. The
// guest proposes its edits against the last version it has seen; a proposal
// that was overtaken is dropped by the host and proposed again, rebased,
// once the guest has the edits that overtook it. Edits from the other side
// never enter one's own undo history. Where the other side's selection is
// shows as a mark with its name.
import { ChangeSet, StateEffect, StateField, Transaction } from "@codemirror/state";
import { Decoration, EditorView, WidgetType } from "@codemirror/view";
import { collab, getSyncedVersion, receiveUpdates, sendableUpdates } from "@codemirror/collab";
import { app, errorCode, whenRuntime } from "./bridge.js";
import { showLiveNotice } from "./notice.js";
import { getState, setLive, subscribe } from "./workspace.js";
import {
  flushUnsent,
  onTabReplaced,
  onTabUpdate,
  presetLineEnding,
  setLiveExtension,
  tabState,
  tabTextOf,
  updateTab,
  whenShown,
} from "./editor.js";

// Sessions by tab id.
//   role: "host" | "guest"; peer: the other side's name
//   ready: the editor state has the extension (records wait in `early` until then)
//   versions (host): the authority's list of placed edits, as records send them
//   docLength (host): the length of the text after them
//   inFlight (guest): a proposal is out and not answered yet
//   out: the chain of LiveSend calls, so records leave in order
const sessions = new Map();

// ---- The other side's selection ----

const setPeerSelection = StateEffect.define();

class PeerCursor extends WidgetType {
  constructor(name) {
    super();
    this.name = name;
  }
  eq(other) {
    return other.name === this.name;
  }
  toDOM() {
    const caret = document.createElement("span");
    caret.className = "cm-peer-cursor";
    caret.setAttribute("aria-hidden", "true");
    const label = document.createElement("span");
    label.className = "cm-peer-cursor__label";
    label.textContent = this.name;
    caret.append(label);
    return caret;
  }
  ignoreEvent() {
    return true;
  }
}

// {anchor, head, name} of the other side, mapped through every edit.
const peerSelection = StateField.define({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setPeerSelection)) return e.value;
    if (!value || !tr.docChanged) return value;
    return { ...value, anchor: tr.changes.mapPos(value.anchor), head: tr.changes.mapPos(value.head) };
  },
  provide: (field) =>
    EditorView.decorations.from(field, (sel) => {
      if (!sel) return Decoration.none;
      const from = Math.min(sel.anchor, sel.head);
      const to = Math.max(sel.anchor, sel.head);
      const marks = [Decoration.widget({ widget: new PeerCursor(sel.name), side: 1 }).range(sel.head)];
      if (from < to) marks.push(Decoration.mark({ class: "cm-peer-selection" }).range(from, to));
      return Decoration.set(marks, true);
    }),
});

function extensionFor(clientID) {
  return [collab({ startVersion: 0, clientID }), peerSelection];
}

function randomId() {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

// ---- Records ----

function send(s, record) {
  const api = app();
  s.out = s.out
    .then(() => api.LiveSend(s.id, JSON.stringify(record)))
    .catch((err) => {
      // A record that did not go would leave the two texts apart unseen.
      if (errorCode(err) === "no_tab" || !sessions.has(s.id)) return;
      console.error("Jotwick: LiveSend failed", err);
      stop(s.id, errorCode(err) === "refused" ? TOO_LARGE : "Editing together stopped: an edit could not be sent.");
    });
}

function updatesJson(updates) {
  return updates.map((u) => ({ clientID: u.clientID, changes: u.changes.toJSON() }));
}

// The records' edits as the extension takes them; throws on a change set
// that is not one.
function updatesOf(list) {
  return list.map((u) => ({ clientID: u.clientID, changes: ChangeSet.fromJSON(u.changes) }));
}

// Ends the session of tab `id` from this side, with `why` for the page.
function stop(id, why) {
  const s = sessions.get(id);
  if (!s) return;
  Promise.resolve(app().LiveStop(id)).catch((err) => console.error("Jotwick: LiveStop failed", err));
  end(id, why);
}

function end(id, why) {
  const s = sessions.get(id);
  if (!s) return;
  sessions.delete(id);
  if (s.ready) setLiveExtension(id, []);
  setLive(id, null);
  showLiveNotice(why);
}

const TAB_CLOSED = "The tab was closed; editing together ended.";
const TOO_LARGE = "That edit is too large to send while editing together; editing together ended.";
const REFUSED = "The other side sent an edit that does not fit this tab; editing together ended.";

// Host: places its own edits not placed yet and sends them.
function hostCommit(s) {
  const state = tabState(s.id);
  if (!state) return;
  const mine = sendableUpdates(state);
  if (mine.length === 0) return;
  const from = s.versions.length;
  for (const u of mine) s.docLength = u.changes.newLength;
  s.versions.push(...mine);
  updateTab(s.id, receiveUpdates(state, mine));
  send(s, { t: "updates", from, updates: updatesJson(mine) });
}

// Host: the guest's proposal, placed when it was made on the latest version.
function hostTakePush(s, record) {
  hostCommit(s);
  if (record.version !== s.versions.length) return; // overtaken: it comes again
  const updates = updatesOf(record.updates);
  let length = s.docLength;
  for (const u of updates) {
    if (u.changes.length !== length) throw new RangeError("edit of another text");
    length = u.changes.newLength;
  }
  const from = s.versions.length;
  updateTab(s.id, receiveUpdates(tabState(s.id), updates));
  s.versions.push(...updates);
  s.docLength = length;
  send(s, { t: "updates", from, updates: record.updates });
}

// Guest: proposes what it has not had placed, one proposal at a time.
function guestPropose(s) {
  if (s.inFlight) return;
  const state = tabState(s.id);
  if (!state) return;
  const mine = sendableUpdates(state);
  if (mine.length === 0) return;
  s.inFlight = true;
  send(s, { t: "push", version: getSyncedVersion(state), updates: updatesJson(mine) });
}

// Guest: the host's placed edits, its own among them.
function guestTakeUpdates(s, record) {
  const state = tabState(s.id);
  if (record.from !== getSyncedVersion(state)) throw new RangeError("edits out of order");
  const updates = updatesOf(record.updates);
  updateTab(s.id, receiveUpdates(state, updates));
  s.inFlight = false;
  guestPropose(s);
}

function takeCursor(s, record) {
  const state = tabState(s.id);
  const clamp = (n) => Math.max(0, Math.min(state.doc.length, n));
  updateTab(s.id, {
    effects: setPeerSelection.of({ anchor: clamp(record.anchor), head: clamp(record.head), name: s.peer || "peer" }),
  });
}

function take(s, record) {
  try {
    if (record.t === "hello") {
      s.peer = String(record.name || "");
      setLive(s.id, s.peer);
    } else if (record.t === "push" && s.role === "host") {
      hostTakePush(s, record);
    } else if (record.t === "updates" && s.role === "guest") {
      guestTakeUpdates(s, record);
    } else if (record.t === "cursor") {
      takeCursor(s, record);
    }
  } catch (err) {
    // The tab stays as it was before this record.
    console.error("Jotwick: a live record did not apply", err);
    stop(s.id, REFUSED);
  }
}

// ---- Our side's edits and selection ----

// Selections go out at most once a frame.
function scheduleCursor(s) {
  if (s.cursorFrame) return;
  s.cursorFrame = requestAnimationFrame(() => {
    s.cursorFrame = 0;
    const state = tabState(s.id);
    if (!state || !sessions.has(s.id)) return;
    const { anchor, head } = state.selection.main;
    send(s, { t: "cursor", anchor, head });
  });
}

onTabUpdate((id, update) => {
  const s = sessions.get(id);
  if (!s || !s.ready) return;
  // The extension marks what it applies of the other side's edits as remote.
  const local = update.transactions.some((tr) => tr.docChanged && !tr.annotation(Transaction.remote));
  if (update.docChanged && local) {
    // Not from inside the editor's update: the extension's own dispatch follows.
    queueMicrotask(() => {
      if (sessions.get(id) !== s) return;
      if (s.role === "host") hostCommit(s);
      else guestPropose(s);
    });
  }
  if (update.selectionSet || update.docChanged) scheduleCursor(s);
});

// The text of a live tab replaced outside the session: a file opened into
// it, or the only tab closed (and emptied).
onTabReplaced((id, why) =>
  stop(id, why === "closed" ? TAB_CLOSED : "A file was opened into the tab; editing together ended."),
);

// ---- Sessions ----

async function startHost(id, peer) {
  await whenShown();
  if (!tabState(id)) {
    // The tab was closed, or replaced, while the peer joined.
    Promise.resolve(app().LiveStop(id)).catch(() => {});
    return;
  }
  const s = { id, role: "host", peer, ready: false, early: [], versions: [], docLength: 0, out: null };
  sessions.set(id, s);
  // What the guest starts from is the text at this moment, edits included.
  await flushUnsent();
  setLiveExtension(id, extensionFor(randomId()));
  const { text, eol } = tabTextOf(id);
  s.docLength = tabState(id).doc.length;
  s.out = Promise.resolve(app().LiveBegin(id, text, eol)).catch((err) => {
    console.error("Jotwick: LiveBegin failed", err);
    stop(id, "Editing together could not start.");
  });
  s.ready = true;
  setLive(id, peer);
  for (const r of s.early.splice(0)) take(s, r);
  // Edits made while the text went out are placed after it.
  hostCommit(s);
}

function startGuest(id, peer, eol) {
  presetLineEnding(id, eol);
  const s = { id, role: "guest", peer, ready: false, early: [], inFlight: false, out: Promise.resolve() };
  sessions.set(id, s);
  setLive(id, peer);
  attachGuest(s);
}

// The guest's tab gets its state once the window shows it (the service made
// it active); records wait until then.
async function attachGuest(s) {
  for (;;) {
    if (sessions.get(s.id) !== s) return;
    if (tabState(s.id)) break;
    await new Promise((r) => setTimeout(r, 20));
  }
  setLiveExtension(s.id, extensionFor(randomId()));
  s.ready = true;
  for (const r of s.early.splice(0)) take(s, r);
}

function onStart(data) {
  if (!data || typeof data.id !== "string") return;
  if (data.role === "host") startHost(data.id, String(data.peer || ""));
  else startGuest(data.id, String(data.peer || ""), data.eol);
}

function onRecord(data) {
  const s = data && sessions.get(data.id);
  if (!s || !data.record) return;
  if (s.ready) take(s, data.record);
  else s.early.push(data.record);
}

function onEnd(data) {
  if (data && typeof data.id === "string") end(data.id, String(data.why || ""));
}

// Ends this side's session of tab `id` at the user's word.
export function stopLive(id) {
  stop(id, "You stopped editing together.");
}

export function subscribeLiveEvents() {
  whenRuntime((rt) => {
    rt.on("live:start", onStart);
    rt.on("live:record", onRecord);
    rt.on("live:end", onEnd);
  }, () => getState().offline);
  // A tab closed ends its session.
  subscribe((state, previous) => {
    if (state.tabs === previous.tabs) return;
    const ids = new Set(state.tabs.map((t) => t.id));
    for (const id of [...sessions.keys()]) if (!ids.has(id)) stop(id, TAB_CLOSED);
  });
}
