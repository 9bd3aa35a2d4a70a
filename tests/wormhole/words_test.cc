// Codes: the PGP word table against the reference client's, the word order
// within a code, and how a typed code yields its nameplate.
#include "wormhole/words.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "tests/wormhole/test_util.h"

namespace wormhole {
namespace {

TEST(Words, TableMatchesReferenceClient) {
  if (!wormhole_test::HaveDebianPythonModule("wormhole._wordlist")) {
    GTEST_SKIP() << "Debian magic-wormhole not installed";
  }
  // The script prints 256 lines in byte order, the even word first, in lower case because the
  // table is compared in lower case.
  auto out = wormhole_test::RunDebianPython(
      "from wormhole._wordlist import byte_to_even_word as e, byte_to_odd_word as o\n"
      "for i in range(256):\n"
      "    b = bytes([i])\n"
      "    print(e[b].lower(), o[b].lower())\n");
  ASSERT_TRUE(out.has_value());
  std::istringstream lines(*out);
  for (int i = 0; i < 256; ++i) {
    std::string even, odd;
    // Should the output end early, both strings stay empty and the comparison reports the byte at
    // which it stopped.
    lines >> even >> odd;
    EXPECT_EQ(kPgpWords[i].even, even) << "byte " << i;
    EXPECT_EQ(kPgpWords[i].odd, odd) << "byte " << i;
  }
}

// The first byte picks from the odd column and the second from the even one: bytes 255 and 1 give
// "yucatan" and "absurd". Swapping the columns would still make plausible codes, but not those the
// peer's word list expects.
TEST(Words, FirstWordIsOddColumnSecondIsEven) {
  EXPECT_EQ(MakeCode("4", 0, 0), "4-adroitness-aardvark");
  EXPECT_EQ(MakeCode("123", 255, 1), "123-yucatan-absurd");
  EXPECT_EQ(MakeCode("7", 1, 255), "7-adviser-zulu");
}

TEST(Words, RandomCodesAreWellFormedAndVary) {
  const std::regex shape("^42-[a-z]+-[a-z]+$");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string code = MakeRandomCode("42");
    EXPECT_TRUE(std::regex_match(code, shape)) << code;
    seen.insert(code);
  }
  // 64 draws from 65536 codes: all alike would mean the random source is broken.
  EXPECT_GT(seen.size(), 32u);
}

// The nameplate is the text before the first dash and stays a string, so "0012" keeps its zeros.
// The number is judged before the words: an empty code lacks both and is reported as not a number.
TEST(Words, NameplateOfTypedCode) {
  struct Row {
    const char* code;
    const char* nameplate;  // nullptr: refused with `error`
    const char* error;
  } rows[] = {
      {"4-purple-sausages", "4", nullptr},
      {"0012-a", "0012", nullptr},
      {"7-", nullptr, "code has no words"},
      {"7", nullptr, "code has no words"},
      {"x-purple-sausages", nullptr, "nameplate is not a number"},
      {"-purple", nullptr, "nameplate is not a number"},
      {"", nullptr, "nameplate is not a number"},
      {" 4-purple", nullptr, "nameplate is not a number"},
      {"4a-purple", nullptr, "nameplate is not a number"},
      {"\xd9\xa4-purple", nullptr, "nameplate is not a number"},  // Arabic-Indic four
  };
  for (const auto& r : rows) {
    auto got = NameplateOf(r.code);
    if (r.nameplate) {
      ASSERT_TRUE(got.ok()) << r.code;
      EXPECT_EQ(*got, r.nameplate) << r.code;
    } else {
      ASSERT_FALSE(got.ok()) << r.code;
      EXPECT_EQ(got.error().text(), r.error) << r.code;
    }
  }
}

}  // namespace
}  // namespace wormhole
