// The state store's journal: what changed in the workspace since the state
// file was written, appended record by record, so that a keystroke in a big
// workspace writes a few hundred bytes instead of the whole state file.
//
// File: "state.json.journal" beside the state file, 0600. A sequence of
// records, each
//   crc32c (4 bytes, little-endian) over the type and the payload
//   length of the payload (4 bytes, little-endian)
//   type (1 byte)
//   payload (compact JSON, escaped as the state file escapes texts)
// The first record, 'H', names the state file the journal extends (its
// device, inode, size and modification time when the journal was begun): a
// journal that names another state file is stale and is not replayed. Then:
//   'M' a tab's record without its text (the state file's tab object, body
//       empty): changes it, or adds it at the end when its id is new
//   'W' a tab's whole text: {"id","body"}
//   'E' edits of a tab's text as the page sent them: {"id","base","length",
//       "changes":[[from,to,insert]...]}, UTF-16 offsets, checked on replay
//   'L' the tab list: {"ids":[...],"active_index","version"}: the order, and
//       which tabs remain
//   'A' the active tab alone: {"active_index"}
// A batch of records is flushed to the disk before the writer takes the next
// one, so a crash leaves at most the last record torn; the reader drops a
// torn last record silently.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/model.h"

namespace jotwick::core {

// Which state file a journal extends.
struct FileIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The CRC-32C of `data` (the Castagnoli polynomial, as in iSCSI and LevelDB).
uint32_t Crc32c(std::string_view data);

// Appends the header record naming `base`.
void AppendJournalHeader(const FileIdentity& base, std::string* out);
// Appends the records that take `from` to `to`: what the state file and the
// journal so far hold, to the workspace now. Nothing when they are equal.
// A text's edits go as edits when `to` remembers them back to `from`'s text
// (SharedText::Edited), else the text goes whole.
void AppendJournalRecords(const State& from, const State& to, std::string* out);

struct JournalReplay {
  enum class Outcome {
    kNone,     // no header: nothing to replay
    kStale,    // the header names another state file: not replayed
    kApplied,  // every whole record applied (a torn last one dropped)
    kDamaged,  // a record failed its checksum, or did not fit the state it
               // met: the ones before it are applied, the rest are not
  };
  Outcome outcome = Outcome::kNone;
  size_t records = 0;      // records applied, the header included
  size_t whole_bytes = 0;  // the bytes of the records read whole
  std::string why;         // for kDamaged: what did not fit
};

// Applies the journal `text` to `*state` (the state file's workspace, whose
// file is `base`). The state is left valid whatever the journal holds: at
// least one tab, an active index among them.
JournalReplay ReplayJournal(std::string_view text, const FileIdentity& base, State* state);

}  // namespace jotwick::core
