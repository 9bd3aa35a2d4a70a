// The state store's journal: what changed in the workspace since the state
// file was written, appended record by record, so that a keystroke in a big
// workspace writes a few hundred bytes instead of the whole state file.
//
// File: "state.json.journal" beside the state file, 0600. A sequence of
// records, each framed as journal_format.h says (the writer is in
// journal_writer.cc, the reader in journal_reader.cc). The first record,
// 'H', names the state file the journal extends (its device, inode, size
// and modification time when the journal was begun): a journal that names
// another state file is stale and is not replayed. Then:
//   'M' a tab's record without its text (the state file's tab object, body
//       empty): changes it, or adds it at the end when its id is new
//   'W' a tab's whole text: {"id","body"}
//   'E' edits of a tab's text as the page sent them: {"id","base","length",
//       "changes":[[from,to,insert]...]}, UTF-16 offsets, checked on replay
//   'L' the tab list: {"ids":[...],"active_index","version"}: the order, and
//       which tabs remain
//   'A' the active tab alone: {"active_index"}
//   'C' the end of a batch (no payload)
// The records of one change of the workspace form a batch that ends with
// 'C', and take effect together: the reader applies a batch only once its
// 'C' is read. A batch is one write, flushed to the disk before the writer
// takes the next one, so a crash cuts at most the last batch short, and
// only by its end: the file then ends inside a record (fewer than 9 bytes
// of it, or a length past the end) and no 'C' follows that record's start.
// The reader drops such a tail silently. Anything else that does not read
// is damage, also a record cut like that with a batch end behind it (a
// damaged length), and a journal that does not begin with its header.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/model.h"
#include "store/journal_format.h"

namespace jotwick::store {

// Appends the header record naming `base`.
void AppendJournalHeader(const FileIdentity& base, std::string* out);
// Appends the batch of records that takes `from` to `to`: what the state
// file and the journal so far hold, to the workspace now, ended by 'C'.
// Nothing when they are equal.
// A text's edits go as edits when `to` remembers them back to `from`'s text
// (SharedText::Edited), else the text goes whole.
void AppendJournalRecords(const core::State& from, const core::State& to, std::string* out);

struct JournalReplay {
  enum class Outcome {
    kNone,     // empty, or a header cut short: nothing to replay
    kStale,    // the header names another state file: not replayed
    kApplied,  // every whole batch applied (one cut short dropped)
    kDamaged,  // no header, a record that does not read and is no cut at
               // the end, or one that did not fit the state it met: the
               // batches before its own are applied, the rest not
  };
  Outcome outcome = Outcome::kNone;
  size_t records = 0;      // records applied, the header and each 'C' included
  size_t whole_bytes = 0;  // the bytes up to the end of the last batch applied
  std::string why;         // for kDamaged: what did not fit
};

// Applies the journal `text` to `*state` (the state file's workspace, whose
// file is `base`). The state is left valid whatever the journal holds: at
// least one tab, an active index among them.
JournalReplay ReplayJournal(std::string_view text, const FileIdentity& base, core::State* state);

}  // namespace jotwick::store
