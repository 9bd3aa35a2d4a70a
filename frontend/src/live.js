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
//
// The other side's records are applied an edit at a time, a few
// milliseconds' worth before the page yields, so a key typed while a large
// batch arrives is answered at once. The records' edits are read and packed
// in live-records.js; the other side's selection is drawn by live-cursor.js.
import { Transaction } from "@codemirror/state";
import { collab, getSyncedVersion, receiveUpdates, sendableUpdates } from "@codemirror/collab";
import { app, errorCode, whenRuntime } from "./bridge.js";
import { showLiveNotice } from "./notice.js";
import { peerSelection, setPeerSelection } from "./live-cursor.js";
import { inRecords, lengthsOf, updatesOf } from "./live-records.js";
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
//   ready: the editor state has the extension (records wait in `inbox` until then)
//   inbox: the peer's records not applied yet; steps: the edits of the one
//     being applied, each a function; draining: a slice is scheduled
//   applying (host): a guest's proposal is being applied, so our own edits
//     are placed after it
//   versions (host): the authority's list of placed edits, as records send them
//   docLength (host): the length of the text after them
//   inFlight (guest): a proposal is out and not answered yet
//   out: the chain of LiveSend calls, so records leave in order
const sessions = new Map();

// How long a slice of the peer's edits may hold the page.
const SLICE_MS = 8;

// Why a session ended: the service's codes ("live:end") and the page's own.
const ENDED = {
  you_stopped: "You stopped editing together.",
  peer_stopped: "The other side stopped editing together.",
  lost: "The connection was lost.",
  refused: "The other side sent something that is not an edit of this tab.",
  record_too_large: "The other side sent more than 32 MiB in one piece; editing together ended.",
  too_many_sections: "The other side sent an edit in more pieces than allowed (65,536 an edit, 131,072 at once); editing together ended.",
  tab_too_large: "The other side's text would be larger than 128 MiB, the most that can be edited together.",
  too_many_records: "The other side sent more than 2,000 messages in a second; editing together ended.",
  too_many_bytes: "The other side sent more than 8 MiB a second for too long (64 MiB at once at most); editing together ended.",
  not_reading: "The other side stopped taking what this side sends; editing together ended.",
  tab_closed: "The tab was closed; editing together ended.",
  file_opened: "A file was opened into the tab; editing together ended.",
  edit_too_large: "That edit is too large to send while editing together; editing together ended.",
  own_tab_too_large: "This tab is larger than 128 MiB, the most that can be edited together.",
  not_sent: "Editing together stopped: an edit could not be sent.",
  not_started: "Editing together could not start.",
  does_not_fit: "The other side sent an edit that does not fit this tab; editing together ended.",
};

// The words for the code a session ended with.
export function liveEndText(code) {
  return ENDED[code] || "Editing together ended.";
}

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
      stop(s.id, errorCode(err) === "refused" ? "edit_too_large" : "not_sent");
    });
}

// Ends the session of tab `id` from this side, with the code of why.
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
  showLiveNotice(liveEndText(why));
}

// Host: places its own edits not placed yet and sends them.
function hostCommit(s) {
  if (s.applying) return; // placed once the guest's are in
  const state = tabState(s.id);
  if (!state) return;
  const mine = sendableUpdates(state);
  if (mine.length === 0) return;
  let from = s.versions.length;
  for (const u of mine) s.docLength = u.changes.newLength;
  s.versions.push(...mine);
  updateTab(s.id, receiveUpdates(state, mine));
  for (const updates of inRecords(mine)) {
    send(s, { t: "updates", from, updates });
    from += updates.length;
  }
}

// Host: the guest's proposal, placed when it was made on the latest version.
// It is checked whole and placed at once; its edits are then applied one a
// step, our own edits meanwhile waiting to be placed after them.
function hostTakePush(s, record) {
  hostCommit(s);
  if (record.version !== s.versions.length) return []; // overtaken: it comes again
  let length = s.docLength;
  for (const u of record.updates) {
    const { before, after } = lengthsOf(u.changes);
    if (before !== length) throw new RangeError("edit of another text");
    length = after;
  }
  const from = s.versions.length;
  s.docLength = length;
  send(s, { t: "updates", from, updates: record.updates });
  s.applying = true;
  const steps = record.updates.map((u) => () => {
    const [update] = updatesOf([u]);
    updateTab(s.id, receiveUpdates(tabState(s.id), [update]));
    s.versions.push(update);
  });
  steps.push(() => {
    s.applying = false;
    hostCommit(s);
  });
  return steps;
}

// Guest: proposes what it has not had placed, one proposal at a time.
function guestPropose(s) {
  if (s.inFlight) return;
  const state = tabState(s.id);
  if (!state) return;
  const mine = sendableUpdates(state);
  if (mine.length === 0) return;
  s.inFlight = true;
  // The rest once these are placed.
  send(s, { t: "push", version: getSyncedVersion(state), updates: inRecords(mine)[0] });
}

// Guest: the host's placed edits, its own among them, one a step.
function guestTakeUpdates(s, record) {
  const steps = record.updates.map((u, i) => () => {
    const state = tabState(s.id);
    if (record.from + i !== getSyncedVersion(state)) throw new RangeError("edits out of order");
    updateTab(s.id, receiveUpdates(state, updatesOf([u])));
  });
  steps.push(() => {
    s.inFlight = false;
    guestPropose(s);
  });
  return steps;
}

function takeCursor(s, record) {
  const state = tabState(s.id);
  const clamp = (n) => Math.max(0, Math.min(state.doc.length, n));
  updateTab(s.id, {
    effects: setPeerSelection.of({ anchor: clamp(record.anchor), head: clamp(record.head), name: s.peer || "peer" }),
  });
}

// The steps that apply one record of the peer's.
function stepsOf(s, record) {
  if (record.t === "hello") {
    s.peer = String(record.name || "");
    setLive(s.id, s.peer);
  } else if (record.t === "push" && s.role === "host") {
    return hostTakePush(s, record);
  } else if (record.t === "updates" && s.role === "guest") {
    return guestTakeUpdates(s, record);
  } else if (record.t === "cursor") {
    takeCursor(s, record);
  }
  return [];
}

// Applies the peer's records for a slice of time, then yields to whatever
// waits (a key, a frame) and goes on after it.
function drain(s) {
  s.draining = false;
  if (sessions.get(s.id) !== s || !s.ready) return;
  const until = performance.now() + SLICE_MS;
  try {
    while (performance.now() < until) {
      if (s.steps.length === 0) {
        if (s.inbox.length === 0) return;
        s.steps = stepsOf(s, s.inbox.shift());
        continue;
      }
      s.steps.shift()();
      if (sessions.get(s.id) !== s) return;
    }
  } catch (err) {
    // The tab stays as it was before this edit.
    console.error("Jotwick: a live record did not apply", err);
    stop(s.id, "does_not_fit");
    return;
  }
  scheduleDrain(s);
}

// A task of its own (not a timer, which the engine may hold back), after
// the input already waiting.
const yielded = new MessageChannel();
const afterYield = [];
yielded.port1.onmessage = () => afterYield.shift()?.();

function scheduleDrain(s) {
  if (s.draining) return;
  s.draining = true;
  afterYield.push(() => drain(s));
  yielded.port2.postMessage(null);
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
onTabReplaced((id, why) => stop(id, why === "closed" ? "tab_closed" : "file_opened"));

// ---- Sessions ----

async function startHost(id, peer) {
  await whenShown();
  if (!tabState(id)) {
    // The tab was closed, or replaced, while the peer joined.
    Promise.resolve(app().LiveStop(id)).catch(() => {});
    return;
  }
  const s = { id, role: "host", peer, ready: false, inbox: [], steps: [], versions: [], docLength: 0, out: null };
  sessions.set(id, s);
  // What the guest starts from is the text at this moment, edits included.
  await flushUnsent();
  setLiveExtension(id, extensionFor(randomId()));
  const { text, eol } = tabTextOf(id);
  s.docLength = tabState(id).doc.length;
  s.out = Promise.resolve(app().LiveBegin(id, text, eol)).catch((err) => {
    // Our own limit, not the other side's doing.
    if (errorCode(err) === "refused") return stop(id, "own_tab_too_large");
    console.error("Jotwick: LiveBegin failed", err);
    stop(id, "not_started");
  });
  s.ready = true;
  setLive(id, peer);
  scheduleDrain(s);
  // Edits made while the text went out are placed after it.
  hostCommit(s);
}

function startGuest(id, peer, eol) {
  presetLineEnding(id, eol);
  const s = { id, role: "guest", peer, ready: false, inbox: [], steps: [], inFlight: false, out: Promise.resolve() };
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
  scheduleDrain(s);
}

function onStart(data) {
  if (!data || typeof data.id !== "string") return;
  if (data.role === "host") startHost(data.id, String(data.peer || ""));
  else startGuest(data.id, String(data.peer || ""), data.eol);
}

function onRecord(data) {
  const s = data && sessions.get(data.id);
  if (!s || !data.record) return;
  s.inbox.push(data.record);
  if (s.ready) scheduleDrain(s);
}

function onEnd(data) {
  if (data && typeof data.id === "string") end(data.id, String(data.why || ""));
}

// Ends this side's session of tab `id` at the user's word.
export function stopLive(id) {
  stop(id, "you_stopped");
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
    for (const id of [...sessions.keys()]) if (!ids.has(id)) stop(id, "tab_closed");
  });
}
