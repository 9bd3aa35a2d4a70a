#include "core/search.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/utf8_internal.h"

namespace jotwick::core {
namespace {

using base::internal::DecodeUtf8;
using base::internal::Rune;

// How much of a text is searched between two questions to keep_going.
constexpr size_t kWindowBytes = size_t{1} << 20;
// How much of a line a snippet shows around its match, in characters.
constexpr int kSnippetBefore = 40;
constexpr int kSnippetAfter = 120;

char32_t Fold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// The character at `at`, folded.
Rune FoldedAt(std::string_view text, size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return {Fold(b), 1};
  Rune r = DecodeUtf8(text.substr(at));
  r.cp = Fold(r.cp);
  return r;
}

// The start of the character that ends at `at` (> 0), and the character.
size_t StepBack(std::string_view text, size_t at, Rune* r) {
  size_t s = at - 1;
  for (int k = 0; k < 3 && s > 0 && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80; ++k) --s;
  *r = FoldedAt(text, s);
  if (s + r->len == at) return s;
  // The bytes before `at` are no whole character: the last one stands alone.
  *r = Rune{base::internal::kReplacementChar, 1};
  return at - 1;
}

// How common a byte is in ordinary text; the anchor is the rarest of the
// query's.
int Commonness(unsigned char c) {
  static constexpr std::string_view kByFrequency = "zqxjkvbpygfwmucldrhsnioate ";
  const size_t i = kByFrequency.find(static_cast<char>(c));
  return i == std::string_view::npos ? 5 : static_cast<int>(i);
}

// UTF-16 units of the UTF-8 bytes `s`.
int64_t Utf16Length(std::string_view s) {
  int64_t n = 0;
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) != 0x80) ++n;
    if (b >= 0xF0) ++n;  // a surrogate pair
  }
  return n;
}

bool IsWordStart(char32_t prev, char32_t c) {
  if (prev == 0) return true;
  const bool prev_alnum = u_isalnum(static_cast<UChar32>(prev));
  if (!prev_alnum) return u_isalnum(static_cast<UChar32>(c));
  return u_islower(static_cast<UChar32>(prev)) && u_isupper(static_cast<UChar32>(c));
}

}  // namespace

LineEnding DetectLineEnding(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  if (std::memchr(p, '\r', text.size()) == nullptr) return LineEnding::kLf;
  int64_t crlf = 0;
  int64_t cr = 0;
  for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\r', end - q))) != nullptr; ++q) {
    if (q + 1 < end && q[1] == '\n') {
      ++crlf;
    } else {
      ++cr;
    }
  }
  const int64_t lf = std::count(p, end, '\n') - crlf;
  if (crlf > lf && crlf >= cr) return LineEnding::kCrLf;
  if (cr > lf && cr > crlf) return LineEnding::kCr;
  return LineEnding::kLf;
}

CaseFoldFinder::CaseFoldFinder(std::string_view query) {
  int rarest = 1 << 30;
  for (size_t at = 0; at < query.size();) {
    const Rune r = FoldedAt(query, at);
    at += r.len;
    // Only the two ASCII cases of this letter fold to it: not "k" (the
    // Kelvin sign) and not "s" (the long s).
    if (r.cp < 0x80 && r.cp != 'k' && r.cp != 's') {
      const int c = Commonness(static_cast<unsigned char>(r.cp));
      if (c < rarest) {
        rarest = c;
        anchor_ = folded_.size();
      }
    }
    folded_.push_back(r.cp);
  }
  if (anchor_ != std::string_view::npos) {
    anchor_lower_ = static_cast<unsigned char>(folded_[anchor_]);
    anchor_upper_ = anchor_lower_ >= 'a' && anchor_lower_ <= 'z' ? anchor_lower_ - 32 : anchor_lower_;
  }
}

bool CaseFoldFinder::MatchForward(std::string_view text, size_t at, size_t from_char, size_t* end) const {
  for (size_t i = from_char; i < folded_.size(); ++i) {
    if (at >= text.size()) return false;
    const Rune r = FoldedAt(text, at);
    if (r.cp != folded_[i]) return false;
    at += r.len;
  }
  *end = at;
  return true;
}

bool CaseFoldFinder::MatchAround(std::string_view text, size_t at, Match* m) const {
  if (!MatchForward(text, at, anchor_, &m->end)) return false;
  size_t begin = at;
  for (size_t i = anchor_; i > 0; --i) {
    if (begin == 0) return false;
    Rune r;
    begin = StepBack(text, begin, &r);
    if (r.cp != folded_[i - 1]) return false;
  }
  m->begin = begin;
  return true;
}

std::optional<CaseFoldFinder::Match> CaseFoldFinder::FindByDecoding(std::string_view text, size_t from,
                                                                    size_t limit) const {
  for (size_t at = from; at < limit;) {
    size_t end = 0;
    if (MatchForward(text, at, 0, &end)) return Match{at, end};
    at += FoldedAt(text, at).len;
  }
  return std::nullopt;
}

std::optional<CaseFoldFinder::Match> CaseFoldFinder::Find(std::string_view text, size_t from,
                                                          size_t limit) const {
  limit = std::min(limit, text.size());
  if (folded_.empty() || from >= limit) return std::nullopt;
  if (anchor_ == std::string_view::npos) return FindByDecoding(text, from, limit);

  // The anchor of a match that begins in [from, limit) lies at least one
  // byte, and at most four, per character before it, after the match's
  // beginning. Both cases of the anchor are looked for with memchr, each
  // from where it was last seen.
  const char* base = text.data();
  const char* p = base + from + anchor_;
  const char* end = base + std::min(text.size(), limit + 4 * anchor_);
  if (p >= end) return std::nullopt;
  auto next = [end](const char* q, unsigned char c) {
    return q < end ? static_cast<const char*>(std::memchr(q, c, end - q)) : nullptr;
  };
  const char* lower = next(p, anchor_lower_);
  const char* upper = anchor_upper_ == anchor_lower_ ? nullptr : next(p, anchor_upper_);
  while (lower != nullptr || upper != nullptr) {
    const char* at = lower == nullptr ? upper : upper == nullptr ? lower : std::min(lower, upper);
    Match m{};
    if (MatchAround(text, static_cast<size_t>(at - base), &m) && m.begin >= from && m.begin < limit) return m;
    if (at == lower) {
      lower = next(at + 1, anchor_lower_);
    } else {
      upper = next(at + 1, anchor_upper_);
    }
  }
  return std::nullopt;
}

std::vector<LineMatch> FindFirstPerLine(std::string_view text, const CaseFoldFinder& finder, size_t max,
                                        const std::function<bool()>& keep_going) {
  std::vector<LineMatch> out;
  if (finder.empty() || max == 0) return out;
  const size_t n = text.size();
  std::string_view sep;  // known once there is a match
  int64_t line = 0;
  size_t line_begin = 0;  // where line `line` begins; nothing before it is searched again
  size_t from = 0;
  while (from < n && out.size() < max) {
    const size_t limit = std::min(n, from + kWindowBytes);
    const std::optional<CaseFoldFinder::Match> m = finder.Find(text, from, limit);
    if (!m) {
      from = limit;
      if (from < n && !keep_going()) break;
      continue;
    }
    if (sep.empty()) {
      const LineEnding eol = DetectLineEnding(text);
      sep = eol == LineEnding::kCrLf ? "\r\n" : eol == LineEnding::kCr ? "\r" : "\n";
    }
    // Count the line breaks up to the match.
    for (size_t at = line_begin; at < m->begin;) {
      const size_t i = text.find(sep, at);
      if (i == std::string_view::npos || i + sep.size() > m->begin) break;
      ++line;
      at = line_begin = i + sep.size();
    }
    size_t line_end = text.find(sep, m->begin);
    if (line_end == std::string_view::npos) line_end = n;
    out.push_back(LineMatch{line, line_begin, line_end, *m});
    // The next match is on a later line.
    if (line_end == n) break;
    ++line;
    from = line_begin = line_end + sep.size();
  }
  return out;
}

LineSnippet SnippetOf(std::string_view text, const LineMatch& m) {
  size_t begin = m.match.begin;
  for (int i = 0; i < kSnippetBefore && begin > m.line_begin; ++i) {
    Rune r;
    begin = std::max(StepBack(text, begin, &r), m.line_begin);
  }
  size_t end = m.match.end;
  for (int i = 0; i < kSnippetAfter && end < m.line_end; ++i) end += FoldedAt(text, end).len;
  end = std::min(end, m.line_end);

  LineSnippet s;
  const std::string_view ellipsis = "\xE2\x80\xA6";
  if (begin > m.line_begin) s.text = ellipsis;
  const int64_t lead = begin > m.line_begin ? 1 : 0;
  s.text.append(text.substr(begin, end - begin));
  if (end < m.line_end) s.text.append(ellipsis);
  s.from = lead + Utf16Length(text.substr(begin, m.match.begin - begin));
  s.length = Utf16Length(text.substr(m.match.begin, m.match.end - m.match.begin));
  s.to = s.from + s.length;
  s.column = Utf16Length(text.substr(m.line_begin, m.match.begin - m.line_begin));
  return s;
}

std::optional<FuzzyMatch> FuzzyScore(std::string_view query, std::string_view title) {
  std::vector<char32_t> q;
  for (size_t at = 0; at < query.size();) {
    const Rune r = FoldedAt(query, at);
    at += r.len;
    if (!u_isUWhiteSpace(static_cast<UChar32>(r.cp))) q.push_back(r.cp);
  }
  struct Char {
    char32_t folded;
    char32_t raw;
    int64_t utf16;  // offset in the title
  };
  std::vector<Char> t;
  int64_t u16 = 0;
  for (size_t at = 0; at < title.size();) {
    const Rune raw = DecodeUtf8(title.substr(at));
    t.push_back(Char{Fold(raw.cp), raw.cp, u16});
    u16 += raw.cp >= 0x10000 ? 2 : 1;
    at += raw.len;
  }
  if (q.empty()) return FuzzyMatch{};
  const size_t m = q.size();
  const size_t n = t.size();
  if (m > n) return std::nullopt;

  // The best placement by dynamic programming: score[i][j] is the best
  // score of the first i + 1 query characters with the last one on title
  // character j; a character scores 10, 15 more at a word start, 20 more
  // right after the one before it, 5 less after a gap; an early start
  // scores more. O(m·n) with the best of each row so far carried along.
  constexpr int64_t kNone = INT64_MIN / 4;
  std::vector<int64_t> score(m * n, kNone);
  std::vector<int32_t> from(m * n, -1);
  std::vector<int64_t> base(n);
  for (size_t j = 0; j < n; ++j) base[j] = 10 + (IsWordStart(j == 0 ? 0 : t[j - 1].raw, t[j].raw) ? 15 : 0);
  for (size_t j = 0; j < n; ++j) {
    if (t[j].folded == q[0]) score[j] = base[j] - std::min<int64_t>(static_cast<int64_t>(j), 10);
  }
  for (size_t i = 1; i < m; ++i) {
    int64_t best_before = kNone;  // the best of row i - 1 up to j - 2
    int32_t best_at = -1;
    for (size_t j = 1; j < n; ++j) {
      if (j >= 2 && score[(i - 1) * n + j - 2] > best_before) {
        best_before = score[(i - 1) * n + j - 2];
        best_at = static_cast<int32_t>(j - 2);
      }
      if (t[j].folded != q[i]) continue;
      const int64_t run = score[(i - 1) * n + j - 1];
      const int64_t after_run = run == kNone ? kNone : run + 20;
      const int64_t after_gap = best_before == kNone ? kNone : best_before - 5;
      if (after_run == kNone && after_gap == kNone) continue;
      const bool by_run = after_run >= after_gap;
      score[i * n + j] = base[j] + (by_run ? after_run : after_gap);
      from[i * n + j] = by_run ? static_cast<int32_t>(j - 1) : best_at;
    }
  }
  size_t end = n;
  for (size_t j = 0; j < n; ++j) {
    if (score[(m - 1) * n + j] != kNone && (end == n || score[(m - 1) * n + j] > score[(m - 1) * n + end])) end = j;
  }
  if (end == n) return std::nullopt;
  FuzzyMatch f;
  f.score = score[(m - 1) * n + end];
  f.positions.resize(m);
  for (size_t i = m, j = end; i-- > 0;) {
    f.positions[i] = t[j].utf16;
    if (i > 0) j = static_cast<size_t>(from[i * n + j]);
  }
  return f;
}

}  // namespace jotwick::core
