// Case-folded literal search, line by line as the editor counts lines, the
// snippets results show, and the fuzzy title match.
#include "core/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jotwick::core {
namespace {

// Every match of `query` in `text` as "begin-end", found a window of
// `window` bytes at a time the way a long text is searched.
std::vector<std::string> AllMatches(std::string_view query, std::string_view text, size_t window = 1 << 20) {
  const CaseFoldFinder f(query);
  std::vector<std::string> out;
  size_t from = 0;
  while (from < text.size()) {
    const size_t limit = std::min(text.size(), from + window);
    auto m = f.Find(text, from, limit);
    if (!m) {
      from = limit;
      continue;
    }
    out.push_back(std::to_string(m->begin) + "-" + std::to_string(m->end));
    from = m->begin + 1;
  }
  return out;
}

TEST(CaseFoldFinder, MatchesUnderSimpleCaseFolding) {
  const struct {
    const char* name;
    std::string query, text;
    std::vector<std::string> want;
  } rows[] = {
      {"ascii, both cases", "needle", "a NeEdLe and a needle", {"2-8", "15-21"}},
      {"no match", "needle", "haystack", {}},
      {"the Kelvin sign folds to k", "kilo", "5 \xE2\x84\xAAILO", {"2-8"}},
      {"the long s folds to s", "sun", "\xC5\xBFun", {"0-4"}},
      {"an anchor after a Kelvin sign", "kx", "\xE2\x84\xAAX", {"0-4"}},
      {"Greek final sigma folds with sigma", "\xCF\x83", "\xCE\xA3 \xCF\x82", {"0-2", "3-5"}},
      {"sharp s is not ss under simple folding", "ss", "stra\xC3\x9F" "e STRASSE", {"12-14"}},
      {"combining mark in the query", "e\xCC\x81", "cafe\xCC\x81 caf\xC3\xA9", {"3-6"}},
      {"emoji", "\xF0\x9F\x98\x80!", "x \xF0\x9F\x98\x80! y", {"2-7"}},
      {"bytes that are not UTF-8 never match a letter", "a", "\xFF" "A", {"1-2"}},
      {"overlapping", "aa", "aaa", {"0-2", "1-3"}},
      {"a match at the very end", "end", "the END", {"4-7"}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(AllMatches(r.query, r.text), r.want) << r.name;
    // The same, a few bytes at a time: windows never lose a match.
    EXPECT_EQ(AllMatches(r.query, r.text, 3), r.want) << r.name << " in small windows";
  }
  EXPECT_TRUE(CaseFoldFinder("").empty());
}

TEST(DetectLineEnding, TheMostFrequentWithLfOnATie) {
  EXPECT_EQ(DetectLineEnding(""), LineEnding::kLf);
  EXPECT_EQ(DetectLineEnding("a\nb\r\nc"), LineEnding::kLf);
  EXPECT_EQ(DetectLineEnding("a\r\nb\r\nc\n"), LineEnding::kCrLf);
  EXPECT_EQ(DetectLineEnding("a\rb\rc\r\nd\n"), LineEnding::kCr);
}

TEST(FindFirstPerLine, CountsLinesAsTheEditorDoes) {
  const auto lines = [](std::string_view text, std::string_view query, size_t max = 200) {
    std::vector<std::string> out;
    for (const LineMatch& m : FindFirstPerLine(text, CaseFoldFinder(query), max, [] { return true; })) {
      out.push_back(std::to_string(m.line) + ":" + std::string(text.substr(m.line_begin, m.line_end - m.line_begin)));
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(lines("x\nfoo foo\nbar\nFOO", "foo"), (V{"1:foo foo", "3:FOO"}));
  // A CRLF text counts CRLF only; a lone LF stays inside its line.
  EXPECT_EQ(lines("a\r\nb\nfoo\r\nfoo", "foo"), (V{"1:b\nfoo", "2:foo"}));
  EXPECT_EQ(lines("foo\rx\rfoo\r", "foo"), (V{"0:foo", "2:foo"}));
  EXPECT_EQ(lines("foo\nfoo\nfoo", "foo", 2), (V{"0:foo", "1:foo"}));
  EXPECT_EQ(lines("nothing here", "foo"), V{});

  // A text many windows long: the search asks whether to go on between
  // them, and stops with what it has when told no.
  const std::string big = std::string(3 << 20, 'x') + "\nfoo";
  int asked = 0;
  EXPECT_TRUE(FindFirstPerLine(big, CaseFoldFinder("foo"), 200, [&] { return ++asked < 2; }).empty());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(FindFirstPerLine(big, CaseFoldFinder("foo"), 200, [] { return true; }).size(), 1u);
}

TEST(SnippetOf, CutsLongLinesAroundTheMatchInUtf16Units) {
  const std::string text = "\xF0\x9F\x98\x80 caf\xC3\xA9 Needle end";
  const auto found = FindFirstPerLine(text, CaseFoldFinder("needle"), 1, [] { return true; });
  ASSERT_EQ(found.size(), 1u);
  const LineSnippet s = SnippetOf(text, found[0]);
  EXPECT_EQ(s.text, text);
  EXPECT_EQ(s.column, 8);  // the emoji is two units
  EXPECT_EQ(s.from, 8);
  EXPECT_EQ(s.to, 14);
  EXPECT_EQ(s.length, 6);

  const std::string long_line = std::string(500, 'a') + "Needle" + std::string(500, 'b') + "\nnext";
  const auto far = FindFirstPerLine(long_line, CaseFoldFinder("needle"), 1, [] { return true; });
  ASSERT_EQ(far.size(), 1u);
  const LineSnippet cut = SnippetOf(long_line, far[0]);
  EXPECT_EQ(cut.column, 500);
  EXPECT_EQ(cut.text, "\xE2\x80\xA6" + std::string(40, 'a') + "Needle" + std::string(120, 'b') + "\xE2\x80\xA6");
  EXPECT_EQ(cut.from, 41);
  EXPECT_EQ(cut.to, 47);
}

TEST(FuzzyScore, LettersInOrderPreferringRunsAndWordStarts) {
  EXPECT_FALSE(FuzzyScore("xyz", "meeting notes"));
  EXPECT_FALSE(FuzzyScore("tm", "meeting"));  // out of order
  const auto mn = FuzzyScore("mn", "Meeting Notes");
  ASSERT_TRUE(mn);
  EXPECT_EQ(mn->positions, (std::vector<int64_t>{0, 8}));
  // Positions are UTF-16 offsets; an emoji before the match counts two.
  const auto emoji = FuzzyScore("ab", "\xF0\x9F\x98\x80 ab");
  ASSERT_TRUE(emoji);
  EXPECT_EQ(emoji->positions, (std::vector<int64_t>{3, 4}));
  // A run at a word start beats scattered letters.
  EXPECT_GT(FuzzyScore("plan", "plan b")->score, FuzzyScore("plan", "pale lantern")->score);
  EXPECT_GT(FuzzyScore("notes", "notes")->score, FuzzyScore("notes", "my notes")->score);
  // Case folding as in text search; blanks in the query are skipped.
  EXPECT_TRUE(FuzzyScore("\xCF\x83 a", "\xCE\xA3\xCE\xB1 A"));
}

}  // namespace
}  // namespace jotwick::core
