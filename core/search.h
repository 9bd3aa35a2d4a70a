// Finding a note again: a literal, case-insensitive search of a tab's text
// under Unicode simple case folding, line by line as the editor shows the
// text, and the fuzzy match of tab titles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jotwick::core {

// A tab's line ending as the editor takes it: the most frequent of LF, CRLF
// and CR in the text, LF when there is none or LF ties for the most.
enum class LineEnding { kLf, kCrLf, kCr };
LineEnding DetectLineEnding(std::string_view text);

// Finds `query` in texts, each character compared by its simple case
// folding (so "STRASSE" finds "strasse" but not "straße", and "k" finds the
// Kelvin sign). Bytes that are not UTF-8 match nothing but U+FFFD.
class CaseFoldFinder {
 public:
  explicit CaseFoldFinder(std::string_view query);

  bool empty() const { return folded_.empty(); }

  // A match: the bytes [begin, end) of the text.
  struct Match {
    size_t begin;
    size_t end;
  };
  // The first match that begins at or after `from` and is found before
  // `limit`: the search looks at no more than the bytes [from, limit) for
  // where a match may be (it reads past `limit` to confirm one), so a long
  // text can be searched a window at a time.
  std::optional<Match> Find(std::string_view text, size_t from, size_t limit) const;

 private:
  // Whether the query matches with its character `anchor_` at `at`; sets
  // the match's bytes.
  bool MatchAround(std::string_view text, size_t at, Match* m) const;
  bool MatchForward(std::string_view text, size_t at, size_t from_char, size_t* end) const;
  std::optional<Match> FindByDecoding(std::string_view text, size_t from, size_t limit) const;

  std::vector<char32_t> folded_;  // the query's characters, folded
  // An ASCII character of the query that only its two ASCII cases fold to,
  // the rarest in common text; the search looks for these bytes first.
  // npos when the query has none (then every character is decoded).
  size_t anchor_ = std::string_view::npos;
  unsigned char anchor_lower_ = 0;
  unsigned char anchor_upper_ = 0;
};

// A match on a line of a text, as the editor counts lines (by the text's
// line ending: see DetectLineEnding).
struct LineMatch {
  int64_t line;       // 0-based
  size_t line_begin;  // the line's bytes: [line_begin, line_end)
  size_t line_end;
  CaseFoldFinder::Match match;
};

// The first match on each line of `text`, in order, at most `max` of them.
// `keep_going` is asked now and then (every few megabytes); the search stops
// early, returning what it has, once it says no.
std::vector<LineMatch> FindFirstPerLine(std::string_view text, const CaseFoldFinder& finder, size_t max,
                                        const std::function<bool()>& keep_going);

// What a result shows of a line: at most a few dozen characters before the
// match and a hundred or so after it, cut at character boundaries, and
// where the match is in it, in UTF-16 units as the page counts; with where
// the match is in the whole line.
struct LineSnippet {
  std::string text;
  int64_t from = 0;    // the match within `text`
  int64_t to = 0;
  int64_t column = 0;  // the match's start within the whole line
  int64_t length = 0;  // the match's length
};
LineSnippet SnippetOf(std::string_view text, const LineMatch& m);

// The fuzzy match of a typed query with a title: every character of the
// query, folded, in order in the title. The score favours runs of letters
// and the starts of words, and earlier matches; the positions are the
// matched characters' UTF-16 offsets in the title. Nothing when the query's
// characters are not all there in order.
struct FuzzyMatch {
  int64_t score = 0;
  std::vector<int64_t> positions;
};
std::optional<FuzzyMatch> FuzzyScore(std::string_view query, std::string_view title);

}  // namespace jotwick::core
