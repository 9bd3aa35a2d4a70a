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

#include "base/status.h"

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

// A text that takes edit after edit in place, for a reader that applies
// many (the journal's replay): the text is held in pieces of a few KiB, each
// knowing its length in units, so that an edit costs the pieces it touches
// rather than the whole text, and the text is made whole once, by Take.
// Each Apply checks and applies its changes exactly as ApplyTextChanges
// would to the text so far: the same bytes, the same errors.
class EditableText {
 public:
  explicit EditableText(std::string_view text);

  // Like ApplyTextChanges(text so far, ...); on an error the text is as it was.
  Status Apply(int64_t base_length, const std::vector<TextChange>& changes, int64_t new_length);
  // The length in UTF-16 units, as the page counts.
  int64_t length() const { return units_; }
  // The whole text; leaves this one empty.
  std::string Take();

 private:
  // Each piece begins with a byte that cannot continue a character (or the
  // text), so it begins a character whatever comes before it: the units of
  // the pieces, counted one by one, add up to the units of the text.
  struct Piece {
    std::string bytes;
    int64_t units = 0;
  };
  struct Block {
    std::vector<Piece> pieces;
    int64_t units = 0;
    size_t bytes = 0;
  };
  struct Place {
    size_t block = 0;
    size_t piece = 0;
    size_t start = 0;  // the piece's first byte in the text
  };

  // Cuts `text` into pieces of a few KiB, each beginning with a byte that
  // does not continue a character.
  static void Cut(std::string_view text, std::vector<Piece>* out);
  enum class Found { kAt, kPastTheEnd, kInsideCharacter };
  // The byte at which unit `target` begins, found as ApplyTextChanges walks.
  Found Find(int64_t target, size_t* byte) const;
  // The first piece that ends after `byte` (or at it, when `at_end`); the
  // last piece when none does.
  Place Locate(size_t byte, bool at_end) const;
  // Replaces the bytes [from, to) with `insert`.
  void Replace(size_t from, size_t to, std::string_view insert);
  // Puts `pieces` in the blocks in place of those from `first` to `last`.
  void Splice(Place first, Place last, std::vector<Piece> pieces);
  void Sum(Block* b);

  std::vector<Block> blocks_;
  int64_t units_ = 0;
  size_t bytes_ = 0;
};

}  // namespace jotwick::core
