#include "core/text_changes.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "base/large_buffer.h"
#include "base/utf8_internal.h"

namespace jotwick::core {
namespace {

using base::internal::AsciiPrefix;
using base::internal::Utf8SeqLen;

// Walks a text once from its start, counting UTF-16 units, and copies what
// it passes over to the output unless told to skip it.
class Walker {
 public:
  Walker(std::string_view text, std::string* out)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())),
        p_(begin_),
        end_(p_ + text.size()),
        kept_(p_),
        out_(out) {}

  enum class Stop { kReached, kEnded, kInsideCharacter };

  // Moves to the unit offset `target`, or to the end of the text when it is
  // shorter. A four-byte character counts two units and cannot be entered
  // halfway. A byte that is not part of valid UTF-8 counts one unit (the
  // page saw it as U+FFFD) and is copied as it is: an edit elsewhere in the
  // text never changes it.
  Stop To(int64_t target) {
    while (units_ < target) {
      if (p_ == end_) return Stop::kEnded;
      const size_t room = static_cast<size_t>(end_ - p_);
      const auto want = static_cast<uint64_t>(target - units_);
      const size_t ascii = AsciiPrefix(p_, want < room ? static_cast<size_t>(want) : room);
      p_ += ascii;
      units_ += static_cast<int64_t>(ascii);
      if (units_ == target || p_ == end_) continue;
      const size_t len = Utf8SeqLen(p_, end_);
      if (len == 0) {
        ++p_;
        ++units_;
        continue;
      }
      const int64_t width = len == 4 ? 2 : 1;
      if (units_ + width > target) return Stop::kInsideCharacter;
      p_ += len;
      units_ += width;
    }
    return Stop::kReached;
  }

  // Copies what was passed since the last copy or skip.
  void Flush() {
    out_->append(reinterpret_cast<const char*>(kept_), static_cast<size_t>(p_ - kept_));
    kept_ = p_;
  }
  // Drops what was passed since the last copy or skip.
  void Skip() { kept_ = p_; }

  int64_t units() const { return units_; }
  // The bytes passed so far.
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }

 private:
  const unsigned char* const begin_;
  const unsigned char* p_;
  const unsigned char* const end_;
  const unsigned char* kept_;  // first byte passed but neither copied nor skipped
  int64_t units_ = 0;
  std::string* const out_;
};

std::string ChangeError(size_t i, std::string_view what) {
  return "save: change " + std::to_string(i + 1) + " " + std::string(what);
}

// Why the changes cannot apply to a text of `base_length` units giving one
// of `new_length`, judged from the changes alone; "" when they can.
std::string CheckShape(int64_t base_length, const std::vector<TextChange>& changes,
                       int64_t new_length, size_t* insert_bytes) {
  // No page holds a text longer than its safe integers reach; keeping to
  // that bound also keeps the sums below far from overflow.
  constexpr int64_t kMaxLength = int64_t{1} << 53;
  if (base_length < 0 || new_length < 0 || base_length > kMaxLength || new_length > kMaxLength) {
    return "save: text lengths out of range";
  }
  int64_t prev_end = 0;
  int64_t length = base_length;
  *insert_bytes = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    const TextChange& c = changes[i];
    if (c.from < 0) return ChangeError(i, "starts before the text");
    if (c.to < c.from) return ChangeError(i, "ends before it starts");
    if (c.to > base_length) return ChangeError(i, "reaches past the end of the text");
    if (c.from < prev_end) return ChangeError(i, "overlaps or precedes the change before it");
    prev_end = c.to;
    length += Utf16Length(c.insert) - (c.to - c.from);
    *insert_bytes += c.insert.size();
  }
  if (length != new_length) {
    return "save: the changes make a text of " + std::to_string(length) + " units, not " +
           std::to_string(new_length);
  }
  return "";
}

std::string LengthError(int64_t units, int64_t base_length) {
  return "save: the stored text has " + std::to_string(units) + " units, not " + std::to_string(base_length);
}

}  // namespace

int64_t Utf16Length(std::string_view s) {
  Walker w(s, nullptr);
  w.To(std::numeric_limits<int64_t>::max());
  return w.units();
}

Status ApplyTextChanges(std::string_view base, int64_t base_length,
                        const std::vector<TextChange>& changes, int64_t new_length,
                        std::string* out) {
  size_t insert_bytes = 0;
  if (std::string why = CheckShape(base_length, changes, new_length, &insert_bytes);
      !why.empty()) {
    return Status::Error(std::move(why), Status::Kind::kStale);
  }
  out->clear();
  base::ReserveLarge(out, base.size() + insert_bytes);
  Walker w(base, out);
  for (size_t i = 0; i < changes.size(); ++i) {
    const TextChange& c = changes[i];
    Walker::Stop stop = w.To(c.from);
    if (stop == Walker::Stop::kReached) {
      w.Flush();
      out->append(c.insert);
      stop = w.To(c.to);
      w.Skip();
    }
    if (stop == Walker::Stop::kEnded) {
      return Status::Error(LengthError(Utf16Length(base), base_length), Status::Kind::kStale);
    }
    if (stop == Walker::Stop::kInsideCharacter) {
      return Status::Error(ChangeError(i, "splits a character"), Status::Kind::kStale);
    }
  }
  w.To(std::numeric_limits<int64_t>::max());
  w.Flush();
  if (w.units() != base_length) {
    return Status::Error(LengthError(Utf16Length(base), base_length), Status::Kind::kStale);
  }
  return Status();
}

namespace {

// A piece of a few KiB: an edit copies at most about two of them, and the
// blocks' list stays short (a block per ~256 KiB).
constexpr size_t kPieceBytes = 4096;
constexpr size_t kBlockPieces = 64;

bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void EditableText::Cut(std::string_view text, std::vector<Piece>* out) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(text.size(), at + kPieceBytes);
    while (end < text.size() && Continues(text[end])) ++end;
    const std::string_view piece = text.substr(at, end - at);
    out->push_back({std::string(piece), Utf16Length(piece)});
    at = end;
  }
}

EditableText::EditableText(std::string_view text) {
  std::vector<Piece> pieces;
  Cut(text, &pieces);
  Splice(Place(), Place(), std::move(pieces));
}

EditableText::Found EditableText::Find(int64_t target, size_t* byte) const {
  *byte = bytes_;
  if (target > units_) return Found::kPastTheEnd;
  int64_t units = 0;
  size_t bytes = 0;
  for (const Block& b : blocks_) {
    if (units + b.units < target) {
      units += b.units;
      bytes += b.bytes;
      continue;
    }
    for (const Piece& p : b.pieces) {
      if (units + p.units < target) {
        units += p.units;
        bytes += p.bytes.size();
        continue;
      }
      Walker w(p.bytes, nullptr);
      const Walker::Stop stop = w.To(target - units);
      *byte = bytes + w.offset();
      return stop == Walker::Stop::kInsideCharacter ? Found::kInsideCharacter : Found::kAt;
    }
  }
  return Found::kAt;  // the end of the text
}

EditableText::Place EditableText::Locate(size_t byte, bool at_end) const {
  Place at;
  for (; at.block < blocks_.size(); ++at.block) {
    const Block& b = blocks_[at.block];
    const size_t end = at.start + b.bytes;
    if (end > byte || (at_end && end == byte) || at.block + 1 == blocks_.size()) break;
    at.start = end;
  }
  if (at.block == blocks_.size()) return at;  // no text
  const std::vector<Piece>& pieces = blocks_[at.block].pieces;
  for (; at.piece + 1 < pieces.size(); ++at.piece) {
    const size_t end = at.start + pieces[at.piece].bytes.size();
    if (end > byte || (at_end && end == byte)) break;
    at.start = end;
  }
  return at;
}

Status EditableText::Apply(int64_t base_length, const std::vector<TextChange>& changes, int64_t new_length) {
  size_t insert_bytes = 0;
  if (std::string why = CheckShape(base_length, changes, new_length, &insert_bytes); !why.empty()) {
    return Status::Error(std::move(why), Status::Kind::kStale);
  }
  // Every change is placed in the text as it is before any is made, as
  // ApplyTextChanges walks the unedited text.
  std::vector<std::pair<size_t, size_t>> spans(changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    for (const bool to : {false, true}) {
      const Found found = Find(to ? changes[i].to : changes[i].from, to ? &spans[i].second : &spans[i].first);
      if (found == Found::kPastTheEnd) {
        return Status::Error(LengthError(units_, base_length), Status::Kind::kStale);
      }
      if (found == Found::kInsideCharacter) {
        return Status::Error(ChangeError(i, "splits a character"), Status::Kind::kStale);
      }
    }
  }
  if (units_ != base_length) return Status::Error(LengthError(units_, base_length), Status::Kind::kStale);
  // From the last to the first, so that the places before stay where they are.
  for (size_t i = changes.size(); i-- > 0;) Replace(spans[i].first, spans[i].second, changes[i].insert);
  return Status();
}

void EditableText::Replace(size_t from, size_t to, std::string_view insert) {
  if (from == to && insert.empty()) return;
  Place first = Locate(from, false);
  Place last = from == to ? first : Locate(to, true);
  std::string bytes;
  if (first.block < blocks_.size()) {
    const std::string& head = blocks_[first.block].pieces[first.piece].bytes;
    const std::string& tail = blocks_[last.block].pieces[last.piece].bytes;
    bytes.reserve(from - first.start + insert.size() + (last.start + tail.size() - to));
    bytes.append(head, 0, from - first.start);
    bytes.append(insert);
    bytes.append(tail, to - last.start);
  } else {
    bytes.assign(insert);
  }
  // A piece must begin a character: one that would begin inside one (or
  // is left empty) joins the piece before it, whose end may have changed
  // meaning with it.
  if ((bytes.empty() || Continues(bytes[0])) && (first.block > 0 || first.piece > 0)) {
    if (first.piece > 0) {
      --first.piece;
    } else {
      --first.block;
      first.piece = blocks_[first.block].pieces.size() - 1;
    }
    const std::string& before = blocks_[first.block].pieces[first.piece].bytes;
    first.start -= before.size();
    bytes.insert(0, before);
  }
  std::vector<Piece> pieces;
  Cut(bytes, &pieces);
  Splice(first, last, std::move(pieces));
}

void EditableText::Splice(Place first, Place last, std::vector<Piece> pieces) {
  if (blocks_.empty()) {
    blocks_.emplace_back();
  } else {
    // The pieces from `first` to `last` go; the blocks between them too.
    std::vector<Piece>& a = blocks_[first.block].pieces;
    if (first.block == last.block) {
      a.erase(a.begin() + static_cast<ptrdiff_t>(first.piece), a.begin() + static_cast<ptrdiff_t>(last.piece) + 1);
    } else {
      a.erase(a.begin() + static_cast<ptrdiff_t>(first.piece), a.end());
      std::vector<Piece>& b = blocks_[last.block].pieces;
      b.erase(b.begin(), b.begin() + static_cast<ptrdiff_t>(last.piece) + 1);
      std::move(b.begin(), b.end(), std::back_inserter(a));
      blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(first.block) + 1,
                    blocks_.begin() + static_cast<ptrdiff_t>(last.block) + 1);
    }
  }
  std::vector<Piece>& at = blocks_[first.block].pieces;
  at.insert(at.begin() + static_cast<ptrdiff_t>(first.piece), std::make_move_iterator(pieces.begin()),
            std::make_move_iterator(pieces.end()));
  // A block that grew past twice its size is cut into blocks of the usual
  // size; an emptied one goes.
  std::vector<Block> cut;
  if (at.size() > 2 * kBlockPieces) {
    for (size_t i = 0; i < at.size(); i += kBlockPieces) {
      Block& b = cut.emplace_back();
      const auto end = at.begin() + static_cast<ptrdiff_t>(std::min(at.size(), i + kBlockPieces));
      b.pieces.assign(std::make_move_iterator(at.begin() + static_cast<ptrdiff_t>(i)), std::make_move_iterator(end));
      Sum(&b);
    }
  } else if (!at.empty()) {
    Sum(&blocks_[first.block]);
    cut.push_back(std::move(blocks_[first.block]));
  }
  blocks_.erase(blocks_.begin() + static_cast<ptrdiff_t>(first.block));
  blocks_.insert(blocks_.begin() + static_cast<ptrdiff_t>(first.block), std::make_move_iterator(cut.begin()),
                 std::make_move_iterator(cut.end()));
  units_ = 0;
  bytes_ = 0;
  for (const Block& b : blocks_) {
    units_ += b.units;
    bytes_ += b.bytes;
  }
}

void EditableText::Sum(Block* b) {
  b->units = 0;
  b->bytes = 0;
  for (const Piece& p : b->pieces) {
    b->units += p.units;
    b->bytes += p.bytes.size();
  }
}

std::string EditableText::Take() {
  std::string out;
  base::ReserveLarge(&out, bytes_);
  for (const Block& b : blocks_) {
    for (const Piece& p : b.pieces) out.append(p.bytes);
  }
  blocks_.clear();
  units_ = 0;
  bytes_ = 0;
  return out;
}

}  // namespace jotwick::core
