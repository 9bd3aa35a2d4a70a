// What the crash child writes and how the parent recognises it afterwards:
// texts made of numbered lines, so that a text cut short, spliced from two
// writes or padded with stale bytes never passes as whole; and the hash both
// sides use to name a state file or a user file in their pipe messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace jotwick::crash {

// FNV-1a, 64 bits, as 16 hex digits: cheap, and collisions between the few
// thousand texts of one run are not a concern.
inline std::string HashText(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// `lines` lines "<tag> <i> <filler>\n", i counting from 0; the filler's
// length varies with i so that lines are not all alike.
inline std::string PatternText(std::string_view tag, int lines) {
  std::string out;
  out.reserve(static_cast<size_t>(lines) * (tag.size() + 48));
  for (int i = 0; i < lines; ++i) {
    out += tag;
    out += ' ';
    out += std::to_string(i);
    out += ' ';
    out.append(static_cast<size_t>(8 + i % 29), static_cast<char>('a' + i % 26));
    out += '\n';
  }
  return out;
}

// True when `text` is exactly PatternText(tag, n) for the tag its first
// line names and some n (the empty text counts as whole).
inline bool IsWholePattern(std::string_view text) {
  if (text.empty()) return true;
  const size_t sp = text.find(' ');
  const size_t nl = text.find('\n');
  if (sp == std::string_view::npos || nl == std::string_view::npos || sp > nl) return false;
  const std::string_view tag = text.substr(0, sp);
  // Count the lines, then compare with the text those lines must form.
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return text == PatternText(tag, lines);
}

}  // namespace jotwick::crash
