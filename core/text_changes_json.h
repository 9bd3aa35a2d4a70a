// The one JSON form of a change list, [[from, to, insert], ...]: what the page
// sends with its edits and what the journal's edit records hold, read and
// written here for both. Offsets are UTF-16 units, as in text_changes.h.
#pragma once

#include <string>
#include <vector>

#include "base/json_read.h"
#include "core/text_changes.h"

namespace jotwick::core {

// What reading a change list found, for the caller to put in its own words.
enum class ChangesRead {
  kOk,
  // Not an array of [from, to, insert]: another kind of value, a change of
  // another length or with a member of another kind, an offset that is not
  // an integer in 64-bit range, or JSON that does not read.
  kNotChanges,
  // An insert that begins as a string and does not read as one; with
  // Utf8::kStrict also one that is not valid UTF-8.
  kBadInsert,
};

// Reads the change list at `r`'s position and appends its changes to *out;
// on an error *out holds the changes before it and `r` may have failed.
// `inserts` says what an insert's bytes that are not valid UTF-8 do: the
// bridge refuses them (kStrict), since the page sends only valid text; the
// journal's replay has always taken them repaired (kRepair).
ChangesRead ReadTextChanges(base::JsonReader& r, base::JsonReader::Utf8 inserts,
                            std::vector<TextChange>* out);

// Appends `changes` as one compact array, inserts escaped as the state file
// escapes texts.
void AppendTextChanges(const std::vector<TextChange>& changes, std::string* out);

}  // namespace jotwick::core
