#include "base/json_write.h"

#include <array>
#include <charconv>

#include "base/utf8_internal.h"

namespace jotwick::base {
namespace {

using internal::ScanPlain;
using internal::Utf8SeqLen;

// Appends the escape for an ASCII byte that ScanPlain stopped at.
void AppendAsciiEscape(unsigned char c, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out->append("\\\"", 2); return;
    case '\\': out->append("\\\\", 2); return;
    case '\n': out->append("\\n", 2); return;
    case '\r': out->append("\\r", 2); return;
    case '\t': out->append("\\t", 2); return;
    case '\b': out->append("\\b", 2); return;
    case '\f': out->append("\\f", 2); return;
    default: {
      // Other controls, and < > & so that the text is safe to embed in a page.
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out->append(esc, 6);
    }
  }
}

// ASCII bytes written as they are.
constexpr auto kPlainAscii = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();

}  // namespace

void AppendJsonString(std::string_view s, std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  const auto* run = p;  // start of the bytes that are copied as they are
  auto flush = [&](const unsigned char* upto) {
    out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(upto - run));
  };
  out->push_back('"');
  while (p < end) {
    p += ScanPlain<'"', '\\', '<', '>', '&'>(p, end);
    if (p == end) break;
    if (*p < 0x80) {
      flush(p);
      AppendAsciiEscape(*p, out);
      run = ++p;
      continue;
    }
    // Non-ASCII text tends to come in runs; stay here while it lasts.
    while (p < end) {
      if (*p < 0x80) {
        // Step over the short ASCII gaps (blanks, punctuation) between its
        // words; a long ASCII run or a byte to escape goes back to the
        // block scan.
        const unsigned char* q = p;
        while (q < end && q - p < 8 && kPlainAscii[*q]) ++q;
        if (q == end || *q < 0x80) break;
        p = q;
      }
      const size_t n = Utf8SeqLen(p, end);
      if (n == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
        // U+2028/U+2029 end a line in script source; escaped so the text can
        // be embedded there.
        flush(p);
        out->append(p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
        run = p += 3;
      } else if (n == 0) {
        flush(p);
        out->append("\\ufffd", 6);
        run = ++p;
      } else {
        p += n;
      }
    }
  }
  flush(end);
  out->push_back('"');
}

std::string TextJson(std::string_view s) {
  std::string out;
  // Most texts need few escapes: one allocation instead of a doubling series.
  out.reserve(s.size() + s.size() / 16 + 2);
  AppendJsonString(s, &out);
  return out;
}

void AppendJsonInt(int64_t v, std::string* out) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

}  // namespace jotwick::base
