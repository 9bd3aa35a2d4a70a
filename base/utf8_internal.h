// Byte-level helpers shared by the JSON writer and reader and the text
// quoting: finding the next byte that needs attention, and measuring and
// decoding one UTF-8 sequence. The one place that knows the UTF-8 rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jotwick::base::internal {

// Length of the valid UTF-8 sequence starting at p (which holds a byte >=
// 0x80), or 0 when that byte does not start one. Overlong forms, surrogates
// and code points above U+10FFFF are not valid.
inline size_t Utf8SeqLen(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const size_t avail = static_cast<size_t>(end - p);
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    return avail >= 2 && cont(p[1]) ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 3 || !cont(p[1]) || !cont(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // UTF-16 surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Number of bytes below 0x80 at the start of [p, p + limit). Sixteen bytes
// at a time: one sign-bit mask tells whether a block is all ASCII.
inline size_t AsciiPrefix(const unsigned char* p, size_t limit) {
  size_t i = 0;
#if defined(__SSE2__)
  while (limit - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(v));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < limit && p[i] < 0x80) ++i;
  return i;
}

// Index of the first byte in [p, end) that is below 0x20, at or above 0x80,
// or equal to one of the given ASCII bytes; end - p when there is none.
// Sixteen bytes at a time: prose and code are mostly long plain runs.
inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Rune {
  char32_t cp;
  size_t len;
};

// One decoding step of `s` (not empty) by the same rules as Utf8SeqLen; a
// byte that starts no valid sequence yields {U+FFFD, 1}.
inline Rune DecodeUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c = p[0];
  if (c < 0x80) return {c, 1};
  switch (Utf8SeqLen(p, p + s.size())) {
    case 2:
      return {char32_t(c & 0x1F) << 6 | (p[1] & 0x3F), 2};
    case 3:
      return {char32_t(c & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F), 3};
    case 4:
      return {char32_t(c & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 |
                  char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F),
              4};
    default:
      return {kReplacementChar, 1};
  }
}

template <char... kSpecial>
inline size_t ScanPlain(const unsigned char* p, const unsigned char* end) {
  const unsigned char* s = p;
#if defined(__SSE2__)
  // A signed compare catches both controls (< 0x20) and non-ASCII (>= 0x80,
  // negative as signed bytes) in one instruction.
  auto hits = [](const unsigned char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i hit = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(kSpecial)))), ...);
    return static_cast<uint32_t>(_mm_movemask_epi8(hit));
  };
  // Two blocks per step: one branch per 32 bytes of plain text.
  while (end - s >= 32) {
    const uint32_t mask = hits(s) | (hits(s + 16) << 16);
    if (mask != 0) return static_cast<size_t>(s - p) + static_cast<size_t>(__builtin_ctz(mask));
    s += 32;
  }
  if (end - s >= 16) {
    const uint32_t mask = hits(s);
    if (mask != 0) return static_cast<size_t>(s - p) + static_cast<size_t>(__builtin_ctz(mask));
    s += 16;
  }
#endif
  for (; s < end; ++s) {
    const unsigned char c = *s;
    if (c < 0x20 || c >= 0x80 || ((c == static_cast<unsigned char>(kSpecial)) || ...)) break;
  }
  return static_cast<size_t>(s - p);
}

}  // namespace jotwick::base::internal
