/*
 * Reads JSON by moving one offset, pos_, forward through the text. A caller can look at the next
 * value with Peek, then makes the matching Read call, or a Begin call followed by NextMember or
 * NextElement until that returns false. The string first_ is the stack of open containers;
 * NextEntry takes from its last byte which bracket closes and whether a comma is due. ScanString
 * and ScanNumber serve both reading and skipping. An error ends in Fail, and the calls that follow
 * stop at failed_.
 */
#include "base/json_read.h"

#include <cstring>

#include "base/large_buffer.h"
#include "base/utf8_internal.h"

namespace jotwick::base {
namespace {

using internal::ScanPlain;
using internal::Utf8SeqLen;

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p, or -1 when they are not four hex digits.
int Hex4(const unsigned char* p, const unsigned char* end) {
  if (end - p < 4) return -1;
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = HexValue(p[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Takes the shortest form that holds cp: 0xE9 becomes C3 A9. ScanString passes no surrogates, and
// its largest pair gives 0x10000 + 0xFFC00 + 0x3FF = 0x10FFFF, so four bytes are enough.
void AppendUtf8(uint32_t cp, std::string* out) {
  char b[4];
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
    return;
  }
  if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    out->append(b, 2);
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    out->append(b, 3);
  } else {
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    out->append(b, 4);
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// Sizes *out for the string that starts at p, found by its closing quote
// (the first one after an even number of backslashes), so that a long text
// is not copied again and again while it grows. memchr runs far faster than
// the decoding scan that follows.
void ReserveForString(const unsigned char* p, const unsigned char* end, std::string* out) {
  const unsigned char* q = p;
  while (q < end) {
    q = static_cast<const unsigned char*>(std::memchr(q, '"', static_cast<size_t>(end - q)));
    if (q == nullptr) return;
    size_t slashes = 0;
    while (q - slashes > p && q[-1 - static_cast<ptrdiff_t>(slashes)] == '\\') ++slashes;
    if (slashes % 2 == 0) {
      // The raw length covers every escape, as none decodes to more bytes than it takes up. Only a
      // repaired byte grows, from one to three, and append then finds the room itself.
      ReserveLarge(out, static_cast<size_t>(q - p));
      return;
    }
    ++q;
  }
}

}  // namespace

JsonReader::JsonReader(std::string_view text, int max_depth)
    : in_(text), max_depth_(max_depth) {}

bool JsonReader::Fail() {
  failed_ = true;
  return false;
}

void JsonReader::SkipWS() {
  while (pos_ < in_.size()) {
    const char c = in_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
    ++pos_;
  }
}

bool JsonReader::Expect(char c) {
  SkipWS();
  if (pos_ < in_.size() && in_[pos_] == c) {
    ++pos_;
    return true;
  }
  return Fail();
}

JsonReader::Kind JsonReader::Peek() {
  if (failed_) return Kind::kError;
  SkipWS();
  if (pos_ == in_.size()) return Kind::kEnd;
  switch (in_[pos_]) {
    case 'n': return Kind::kNull;
    case 't':
    case 'f': return Kind::kBool;
    case '"': return Kind::kString;
    case '[': return Kind::kArray;
    case '{': return Kind::kObject;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return Kind::kNumber;
    default: Fail(); return Kind::kError;
  }
}

bool JsonReader::Literal(std::string_view word) {
  if (failed_) return false;
  SkipWS();
  // substr shortens the piece at the end of the text, so a cut-off word compares unequal instead
  // of being read past the end.
  if (in_.substr(pos_, word.size()) != word) return Fail();
  pos_ += word.size();
  return true;
}

bool JsonReader::ReadNull() { return Literal("null"); }

bool JsonReader::ReadBool(bool* out) {
  if (failed_) return false;
  SkipWS();
  if (pos_ < in_.size() && in_[pos_] == 't') {
    if (!Literal("true")) return false;
    *out = true;
    return true;
  }
  if (!Literal("false")) return false;
  *out = false;
  return true;
}

bool JsonReader::ReadInt64(int64_t* out) {
  if (failed_) return false;
  SkipWS();
  return ScanNumber(out);
}

bool JsonReader::ScanNumber(int64_t* out) {
  const size_t n = in_.size();
  size_t p = pos_;
  const bool neg = p < n && in_[p] == '-';
  if (neg) ++p;
  auto digit = [&](size_t i) { return i < n && in_[i] >= '0' && in_[i] <= '9'; };
  if (!digit(p)) return Fail();
  // Magnitude limit: 2^63 for negatives, 2^63-1 otherwise.
  const uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  bool overflow = false;
  if (in_[p] == '0') {
    ++p;
  } else {
    while (digit(p)) {
      const uint64_t d = static_cast<uint64_t>(in_[p] - '0');
      // Tested before multiplying, as v * 10 + d could wrap. With the limit 9223372036854775807
      // and v = 922337203685477580, the digit 7 passes, since (limit - 7) / 10 equals v, while 8
      // gives one less and overflows. The loop still runs to the last digit, so that skipping
      // accepts a number of any size.
      if (v > (limit - d) / 10) overflow = true;
      if (!overflow) v = v * 10 + d;
      ++p;
    }
  }
  bool integral = true;
  if (p < n && in_[p] == '.') {
    integral = false;
    ++p;
    if (!digit(p)) return Fail();
    while (digit(p)) ++p;
  }
  if (p < n && (in_[p] == 'e' || in_[p] == 'E')) {
    integral = false;
    ++p;
    if (p < n && (in_[p] == '+' || in_[p] == '-')) ++p;
    if (!digit(p)) return Fail();
    while (digit(p)) ++p;
  }
  pos_ = p;
  if (out == nullptr) return true;
  // For negatives v may be 2^63. Then 0 - v in unsigned arithmetic yields 2^63 again, which
  // converts to the smallest int64, where negating a signed value would overflow.
  if (!integral || overflow) return Fail();
  *out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

bool JsonReader::ReadString(std::string* out, Utf8 mode) {
  if (failed_) return false;
  SkipWS();
  if (pos_ >= in_.size() || in_[pos_] != '"') return Fail();
  out->clear();
  return ScanString(out, mode);
}

// Bytes between run and p are accepted but not yet copied. An escape or a bad byte first flushes
// them, appends its own output and restarts run behind itself: ab\ncd is written as "ab", a line
// feed, "cd". pos_ moves only at the closing quote, so a failure leaves it at the opening one.
bool JsonReader::ScanString(std::string* out, Utf8 mode) {
  const auto* const base = reinterpret_cast<const unsigned char*>(in_.data());
  const auto* const end = base + in_.size();
  const auto* p = base + pos_ + 1;
  const auto* run = p;  // start of bytes copied as they are
  auto flush = [&](const unsigned char* upto) {
    if (out) out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(upto - run));
  };
  const bool strict = mode == Utf8::kStrict;
  if (out) ReserveForString(p, end, out);
  for (;;) {
    p += ScanPlain<'"', '\\'>(p, end);
    if (p == end) return Fail();
    const unsigned char c = *p;
    if (c == '"') {
      flush(p);
      pos_ = static_cast<size_t>(p + 1 - base);
      return true;
    }
    if (c < 0x20) return Fail();  // raw controls are not allowed in JSON strings
    if (c == '\\') {
      flush(p);
      if (end - p < 2) return Fail();
      char simple = 0;
      switch (p[1]) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': break;
        default: return Fail();
      }
      if (simple != 0) {
        if (out) out->push_back(simple);
        run = p += 2;
        continue;
      }
      int cp = Hex4(p + 2, end);
      if (cp < 0) return Fail();
      p += 6;
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        // Only a high surrogate directly followed by an escaped low one makes
        // a character; anything else leaves a lone surrogate, and the escape
        // that follows is read on its own.
        int lo = -1;
        if (cp < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u') lo = Hex4(p + 2, end);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          p += 6;
        } else if (strict) {
          return Fail();
        } else {
          cp = kReplacement;
        }
      }
      if (out) AppendUtf8(static_cast<uint32_t>(cp), out);
      run = p;
      continue;
    }
    // Non-ASCII text tends to come in runs; stay here while it lasts.
    while (p < end && *p >= 0x80) {
      const size_t n = Utf8SeqLen(p, end);
      if (n != 0) {
        p += n;
        continue;
      }
      if (strict) return Fail();
      flush(p);
      if (out) out->append("\xEF\xBF\xBD", 3);
      // Steps over one byte only, so each bad byte gets its own U+FFFD and a valid sequence right
      // behind it is still found.
      run = ++p;
    }
  }
}

bool JsonReader::Open(char bracket, char level) {
  if (!Expect(bracket)) return false;
  if (++depth_ > max_depth_) return Fail();
  first_.push_back(level);
  return true;
}

bool JsonReader::BeginObject() { return !failed_ && Open('{', kObjectLevel); }
bool JsonReader::BeginArray() { return !failed_ && Open('[', 0); }

bool JsonReader::NextEntry(bool object) {
  if (failed_) return false;
  if (first_.empty() || ((first_.back() & kObjectLevel) != 0) != object) return Fail();
  SkipWS();
  // The closing bracket is tested before the comma, so [] and [1] end here. After the comma of
  // [1,] it is not tested again: the caller is told that an element follows, and its read fails at
  // the bracket.
  if (pos_ < in_.size() && in_[pos_] == (object ? '}' : ']')) {
    ++pos_;
    --depth_;
    first_.pop_back();
    return false;
  }
  if (first_.back() & kHasElement) {
    if (!Expect(',')) return false;
    SkipWS();
  }
  first_.back() |= kHasElement;
  return true;
}

bool JsonReader::NextMember(std::string* key) {
  if (!NextEntry(true)) return false;
  if (pos_ >= in_.size() || in_[pos_] != '"') return Fail();
  if (key) key->clear();
  if (!ScanString(key, Utf8::kRepair)) return false;
  return Expect(':');
}

bool JsonReader::NextElement() { return NextEntry(false); }

// Iterative, so that deep nesting costs no stack: the open containers are
// already recorded in first_.
bool JsonReader::SkipValue() {
  // Containers open before the call lie below this size and stay open. A plain value returns as
  // soon as it is read; for [1,{}] first_ grows by two and the return comes once both are closed
  // again.
  const size_t base = first_.size();
  for (;;) {
    bool ok = false;
    bool b;
    // Peek also skips the white space, which ScanNumber and ScanString do not do themselves.
    switch (Peek()) {
      case Kind::kNull: ok = ReadNull(); break;
      case Kind::kBool: ok = ReadBool(&b); break;
      case Kind::kNumber: ok = ScanNumber(nullptr); break;
      case Kind::kString: ok = ScanString(nullptr, Utf8::kRepair); break;
      case Kind::kArray: ok = BeginArray(); break;
      case Kind::kObject: ok = BeginObject(); break;
      default: return Fail();
    }
    if (!ok) return false;
    // Move to the next value that is due, closing finished containers.
    for (;;) {
      if (first_.size() == base) return true;
      const bool more = (first_.back() & kObjectLevel) ? NextMember(nullptr) : NextElement();
      // False from the calls above means a closed container or an error; failed_ tells them apart.
      // After a close the loop goes on with the parent, now last in first_.
      if (failed_) return false;
      if (more) break;
    }
  }
}

bool JsonReader::AtEnd() {
  if (failed_) return false;
  SkipWS();
  return pos_ == in_.size();
}

// Only key is folded, so a capital in name matches nothing. i advances by the bytes of each key
// character: for "Ta", U+017F, "k" against "task" it goes 1, 2, 4, 5 and ends at the key's size.
bool KeyMatches(std::string_view key, std::string_view name) {
  size_t i = 0;
  for (const char want : name) {
    if (i >= key.size()) return false;
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
      if (lower != want) return false;
      ++i;
    } else if (want == 's' && key.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (want == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else {
      return false;
    }
  }
  return i == key.size();
}


}  // namespace jotwick::base
