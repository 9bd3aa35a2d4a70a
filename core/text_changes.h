// Edits to a stored text expressed the way the page counts: in UTF-16 code
// units of the text as the page received it. The page never sees the stored
// bytes themselves, only their JSON form, where every byte that is not part
// of valid UTF-8 arrives as one U+FFFD; offsets and lengths here count that
// way. Bytes outside the changes stay exactly as they were, also those that
// are not UTF-8: an edit never touches what the user did not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace jotwick::core {

// Replaces the units [from, to) of the text with `insert` (valid UTF-8).
struct TextChange {
  int64_t from = 0;
  int64_t to = 0;
  std::string insert;

  friend bool operator==(const TextChange&, const TextChange&) = default;
};

// The length of `s` in UTF-16 code units, as the page sees it.
int64_t Utf16Length(std::string_view s);

// Applies `changes` to `base` and writes the edited text to *out. The
// changes are offsets into the unedited text, in ascending order and not
// overlapping. The call fails, leaving *out unspecified, unless `base` is
// `base_length` units long, every change lies inside it and starts and ends
// between characters, and the edited text is `new_length` units long. The
// errors read "save: …". Costs one pass over `base` and one copy of it.
Status ApplyTextChanges(std::string_view base, int64_t base_length,
                        const std::vector<TextChange>& changes, int64_t new_length,
                        std::string* out);

}  // namespace jotwick::core
