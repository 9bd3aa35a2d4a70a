// The edits in the records of a tab edited together, as the other side
// sends them and as ours go out (live.js): the collaboration extension's
// updates as JSON, in records of at most what one may carry.
import { ChangeSet } from "@codemirror/state";

// What one record may carry, as the service checks it (share/live_record.h):
// edits, and sections of their change sets in all.
const MAX_UPDATES = 1000;
const MAX_SECTIONS = 131072;

// The records' edits as the extension takes them; throws on a change set
// that is not one.
export function updatesOf(list) {
  return list.map((u) => ({ clientID: u.clientID, changes: ChangeSet.fromJSON(u.changes) }));
}

// Our edits in records of at most what one may carry, in order.
export function inRecords(updates) {
  const records = [];
  let sections = MAX_SECTIONS;
  for (const u of updates) {
    const json = { clientID: u.clientID, changes: u.changes.toJSON() };
    const last = records.at(-1);
    if (!last || last.length >= MAX_UPDATES || sections + json.changes.length > MAX_SECTIONS) {
      records.push([json]);
      sections = json.changes.length;
    } else {
      last.push(json);
      sections += json.changes.length;
    }
  }
  return records;
}

// A change set's length before and after, from its JSON form.
export function lengthsOf(changes) {
  let before = 0;
  let after = 0;
  for (const part of changes) {
    if (typeof part === "number") {
      before += part;
      after += part;
      continue;
    }
    before += part[0];
    for (let i = 1; i < part.length; i++) after += part[i].length + (i > 1 ? 1 : 0);
  }
  return { before, after };
}
