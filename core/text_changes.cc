#include "core/text_changes.h"

#include <limits>

#include "core/large_buffer.h"
#include "core/utf8_internal.h"

namespace jotwick::core {
namespace {

using internal::AsciiPrefix;
using internal::Utf8SeqLen;

// Walks a text once from its start, counting UTF-16 units, and copies what
// it passes over to the output unless told to skip it.
class Walker {
 public:
  Walker(std::string_view text, std::string* out)
      : p_(reinterpret_cast<const unsigned char*>(text.data())),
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

 private:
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

std::string LengthError(std::string_view base, int64_t base_length) {
  return "save: the stored text has " + std::to_string(Utf16Length(base)) + " units, not " +
         std::to_string(base_length);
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
  ReserveLarge(out, base.size() + insert_bytes);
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
      return Status::Error(LengthError(base, base_length), Status::Kind::kStale);
    }
    if (stop == Walker::Stop::kInsideCharacter) {
      return Status::Error(ChangeError(i, "splits a character"), Status::Kind::kStale);
    }
  }
  w.To(std::numeric_limits<int64_t>::max());
  w.Flush();
  if (w.units() != base_length) {
    return Status::Error(LengthError(base, base_length), Status::Kind::kStale);
  }
  return Status();
}

}  // namespace jotwick::core
