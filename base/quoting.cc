/*
 * Walks a text one DecodeUtf8 step at a time and judges each code point. A step that yields
 * kReplacementChar with a length of 1 is a byte that is not valid UTF-8; a U+FFFD really present
 * in the text takes three bytes, so the length tells the two apart. IsBinaryData counts such
 * bytes, and QuoteText shows them in hex.
 */
#include "base/quoting.h"

#include <unicode/uchar.h>

#include <cstdint>

#include "base/utf8_internal.h"

namespace jotwick::base {
namespace {

using internal::DecodeUtf8;
using internal::kReplacementChar;

constexpr size_t kBinaryWindow = 8192;
constexpr double kBinaryLimit = 0.3;

// Printable as a Go-style quoted text shows it: letters, marks, numbers,
// punctuation, symbols and the ASCII space; not other spaces, line and
// paragraph separators, format characters, private use or unassigned.
bool IsPrintable(char32_t cp) {
  // The ASCII space is itself a U_SPACE_SEPARATOR, so it has to be let through before the switch.
  if (cp == ' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// The white space of a page's trim() and \s.
bool IsWhiteSpace(char32_t cp) {
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

}  // namespace

bool IsBlankText(std::string_view text) {
  while (!text.empty()) {
    const internal::Rune r = DecodeUtf8(text);
    // A byte that is not UTF-8 reaches the page as U+FFFD: not white space.
    if (!IsWhiteSpace(r.cp)) return false;
    text.remove_prefix(r.len);
  }
  return true;
}

bool IsBinaryData(std::string_view data) {
  const std::string_view window = data.substr(0, kBinaryWindow);
  size_t steps = 0, bad = 0;
  for (size_t i = 0; i < window.size();) {
    if (window[i] == '\0') return true;
    const internal::Rune r = DecodeUtf8(window.substr(i));
    // Counts characters, not bytes: a three-byte letter is one step. The limit itself still passes
    // as text, so 3 bad bytes in 10 steps are not binary, but 4 are.
    ++steps;
    if (r.cp == kReplacementChar && r.len == 1) ++bad;
    i += r.len;
  }
  if (steps == 0) return false;
  return static_cast<double>(bad) / static_cast<double>(steps) > kBinaryLimit;
}

std::string QuoteText(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  const auto hex = [&](uint32_t v, int digits) {
    for (int k = digits - 1; k >= 0; --k) out += kHex[(v >> (4 * k)) & 0xF];
  };
  for (size_t i = 0; i < s.size();) {
    const internal::Rune r = DecodeUtf8(s.substr(i));
    const std::string_view raw = s.substr(i, r.len);
    i += r.len;
    // Has to come before the IsPrintable test: U+FFFD counts as a printable symbol, and the raw
    // bad byte would be copied into the result.
    if (r.cp == kReplacementChar && r.len == 1) {
      out += "\\x";
      hex(static_cast<unsigned char>(raw[0]), 2);
      continue;
    }
    switch (r.cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrintable(r.cp)) {
      out += raw;
    } else if (r.cp < 0x80) {
      out += "\\x";
      hex(r.cp, 2);
    } else if (r.cp < 0x10000) {
      out += "\\u";
      hex(r.cp, 4);
    } else {
      out += "\\U";
      hex(r.cp, 8);
    }
  }
  out += '"';
  return out;
}

}  // namespace jotwick::base
