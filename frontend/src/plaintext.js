// The editor as a plain multi-line text field: the keys edit exactly what the
// user typed or selected, and each tab keeps its own line ending.
//
// A tab's line ending is the most frequent of LF, CRLF and a lone CR in its
// text when it is loaded (LF for a text with none). The editor splits lines
// at that ending only, so Enter inserts exactly it, a CRLF is one character
// for the cursor and for Backspace, and every other line-break character
// stays in the text as it is, drawn as a mark.
import { EditorSelection, EditorState, Transaction } from "@codemirror/state";
import { EditorView, highlightSpecialChars, keymap } from "@codemirror/view";
import { history, historyKeymap, standardKeymap } from "@codemirror/commands";
import { closeSearchPanel, findNext, findPrevious, openSearchPanel, search } from "@codemirror/search";

export const LINE_ENDINGS = Object.freeze({ LF: "\n", CRLF: "\r\n", CR: "\r" });

// The name of `eol` as the status bar shows it.
export function lineEndingName(eol) {
  return eol === "\r\n" ? "CRLF" : eol === "\r" ? "CR" : "LF";
}

// The most frequent line ending of `text`; LF on a tie or when it has none.
export function detectLineEnding(text) {
  let crlf = 0;
  let cr = 0;
  let lf = 0;
  for (let i = text.indexOf("\r"); i >= 0; i = text.indexOf("\r", i + 1)) {
    if (text.charCodeAt(i + 1) === 10) crlf++;
    else cr++;
  }
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) {
    if (text.charCodeAt(i - 1) !== 13) lf++;
  }
  if (crlf > lf && crlf >= cr) return LINE_ENDINGS.CRLF;
  if (cr > lf && cr > crlf) return LINE_ENDINGS.CR;
  return LINE_ENDINGS.LF;
}

// Enter: the tab's line ending in place of the selection, and nothing else
// (no indentation copied, no blanks removed around it).
function insertLineEnding(view) {
  view.dispatch(view.state.replaceSelection(view.state.lineBreak), {
    scrollIntoView: true,
    userEvent: "input",
  });
  return true;
}

function isHighSurrogate(code) {
  return code >= 0xd800 && code <= 0xdbff;
}
function isLowSurrogate(code) {
  return code >= 0xdc00 && code <= 0xdfff;
}

// Backspace and Delete: the selection, or else one character: a surrogate
// pair whole, and a line break (the tab's line ending, CRLF included) whole.
function deleteCharacter(forward) {
  return (view) => {
    const { state } = view;
    const doc = state.doc;
    let any = false;
    const tr = state.changeByRange((range) => {
      if (!range.empty) {
        any = true;
        return { changes: { from: range.from, to: range.to }, range: EditorSelection.cursor(range.from) };
      }
      const pos = range.head;
      if (forward ? pos === doc.length : pos === 0) return { range };
      any = true;
      let from = forward ? pos : pos - 1;
      let to = forward ? pos + 1 : pos;
      // A pair is only ever split between its halves, never inside a line break.
      const pair = doc.sliceString(forward ? pos : pos - 2, forward ? pos + 2 : pos);
      if (pair.length === 2 && isHighSurrogate(pair.charCodeAt(0)) && isLowSurrogate(pair.charCodeAt(1))) {
        if (forward) to = pos + 2;
        else from = pos - 2;
      }
      return { changes: { from, to }, range: EditorSelection.cursor(from) };
    });
    if (!any) return false;
    view.dispatch(tr, { scrollIntoView: true, userEvent: forward ? "delete.forward" : "delete.backward" });
    return true;
  };
}

// The library's standard keys (cursor and selection movement, select all,
// word deletion), without its Enter, Backspace and Delete, which do more
// than a text field does.
const editingKeys = standardKeymap
  .filter((b) => !["Enter", "Backspace", "Delete"].includes(b.key))
  .concat([
    { key: "Enter", run: insertLineEnding, shift: insertLineEnding },
    { key: "Backspace", run: deleteCharacter(false), shift: deleteCharacter(false), preventDefault: true },
    { key: "Delete", run: deleteCharacter(true), preventDefault: true },
  ]);

// Find and replace, and nothing of the search keymap that edits or selects
// beyond the find panel's own work.
const findKeys = [
  { key: "Mod-f", run: openSearchPanel, scope: "editor search-panel" },
  { key: "F3", run: findNext, shift: findPrevious, scope: "editor search-panel", preventDefault: true },
  { key: "Mod-g", run: findNext, shift: findPrevious, scope: "editor search-panel", preventDefault: true },
  { key: "Escape", run: closeSearchPanel, scope: "editor search-panel" },
];

// Copy and cut with nothing selected do nothing, as in a text field (the
// library would take the whole line).
const clipboardNeedsSelection = EditorView.domEventHandlers({
  copy: (e, view) => noSelection(e, view),
  cut: (e, view) => noSelection(e, view),
});

function noSelection(e, view) {
  if (view.state.selection.ranges.some((r) => !r.empty)) return false;
  e.preventDefault();
  return true;
}

// Whether `pos` of `doc` stands between the two halves of a surrogate pair.
function splitsPair(doc, pos) {
  if (pos <= 0 || pos >= doc.length) return false;
  const two = doc.sliceString(pos - 1, pos + 1);
  const high = two.charCodeAt(0);
  const low = two.charCodeAt(1);
  return high >= 0xd800 && high <= 0xdbff && low >= 0xdc00 && low <= 0xdfff;
}

// Input the editor read back from the page compares UTF-16 units, so typing
// an emoji in front of one that begins with the same unit comes out as a
// change that starts inside the pair and inserts half of each. The text is
// right, but such a change cannot be sent: the service and the other side of
// a shared tab take only whole characters. Such a change is widened to the
// whole characters it cuts, giving the same text; changes from elsewhere
// (another editor of a shared tab) are never touched.
const wholeCharacters = EditorState.transactionFilter.of((tr) => {
  const event = tr.annotation(Transaction.userEvent);
  if (!tr.docChanged || event === undefined) return tr;
  const doc = tr.startState.doc;
  let from = doc.length;
  let to = 0;
  let split = false;
  tr.changes.iterChangedRanges((fromA, toA) => {
    split ||= splitsPair(doc, fromA) || splitsPair(doc, toA);
    from = Math.min(from, fromA);
    to = Math.max(to, toA);
  });
  if (!split) return tr;
  if (splitsPair(doc, from)) from--;
  if (splitsPair(doc, to)) to++;
  const end = to + tr.newDoc.length - doc.length;
  return {
    changes: { from, to, insert: tr.newDoc.slice(from, end) },
    selection: tr.newSelection,
    effects: tr.effects,
    scrollIntoView: tr.scrollIntoView,
    annotations: [Transaction.userEvent.of(event), Transaction.addToHistory.of(tr.annotation(Transaction.addToHistory) !== false)],
  };
});

// What a tab's editor state is made with: its line ending, the plain-text
// keys, undo history and find.
export function plainTextExtensions(eol) {
  // Every line-break character that is not this tab's line ending shows as
  // a mark where it stands.
  const marks = eol === "\n" ? /[\r\u2028\u2029]/ : eol === "\r" ? /[\n\u2028\u2029]/ : /[\r\n\u2028\u2029]/;
  return [
    EditorState.lineSeparator.of(eol),
    history(),
    search({ top: true }),
    highlightSpecialChars({ addSpecialChars: marks }),
    keymap.of([...findKeys, ...historyKeymap, ...editingKeys]),
    clipboardNeedsSelection,
    wholeCharacters,
  ];
}

// ---- Offsets as the service counts them ----
//
// The editor counts a line break as one position; the service counts the
// text's UTF-16 units, where a CRLF is two. Changes go to the service in its
// units.

// The length of `doc` in the service's units.
export function rawLength(doc, eol) {
  return doc.length + (doc.lines - 1) * (eol.length - 1);
}

function rawPos(doc, pos, eol) {
  if (eol.length === 1) return pos;
  return pos + doc.lineAt(pos).number - 1;
}

// `changes` (against `base`) as [from, to, insert] in the service's units.
export function rawChanges(changes, base, eol) {
  const list = [];
  changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    list.push([rawPos(base, fromA, eol), rawPos(base, toA, eol), inserted.sliceString(0, inserted.length, eol)]);
  });
  return list;
}
