// The JSON string writer and the pull reader, row by row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"

namespace jotwick::base {
namespace {

using Kind = base::JsonReader::Kind;
using Utf8 = base::JsonReader::Utf8;

// Two 16-byte steps and 8 bytes over, so a character placed after a run has full steps and a short
// remainder before it.
const std::string kLongRun(40, 'a');  // longer than one 16-byte scan step

struct WriteCase {
  std::string in;
  std::string want;  // without the quotation marks
};

TEST(AppendJsonString, EscapesByTheRules) {
  const std::vector<WriteCase> cases = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"a\"b\\c/", "a\\\"b\\\\c/"},
      {"\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
      {std::string("\x00\x01\x1b\x1f", 4), "\\u0000\\u0001\\u001b\\u001f"},
      {"\x7f", "\x7f"},
      {"<a> & b", "\\u003ca\\u003e \\u0026 b"},
      {"x\u2028y\u2029z", "x\\u2028y\\u2029z"},
      {"\u2027\u202a", "\u2027\u202a"},  // neighbours of the line separators stay
      {"é€😀日本", "é€😀日本"},
      {"\xff", "\\ufffd"},
      {"a\xc3", "a\\ufffd"},                          // truncated at the end
      {"\xe2\x82x", "\\ufffd\\ufffdx"},               // truncated in the middle
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},      // an encoded surrogate
      {"\xc0\x80", "\\ufffd\\ufffd"},                 // overlong
      {"\xe0\x9f\xbf", "\\ufffd\\ufffd\\ufffd"},      // overlong three-byte form
      {"\xf0\x8f\xbf\xbf", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},       // U+10FFFF itself
      {"\x80\xbf", "\\ufffd\\ufffd"},                 // lone continuation bytes
      {kLongRun + "<" + kLongRun + "\xff" + kLongRun + "\"",
       kLongRun + "\\u003c" + kLongRun + "\\ufffd" + kLongRun + "\\\""},
      {kLongRun + "é" + kLongRun + "\n", kLongRun + "é" + kLongRun + "\\n"},
      // short ASCII gaps inside non-ASCII text
      {"é a<é", "é a\\u003cé"},
      {"日本 語\xff, ы\n", "日本 語\\ufffd, ы\\n"},
      {"é12345678é\u2028 é", "é12345678é\\u2028 é"},
      {"é abc", "é abc"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The writer must append: text already in the string stays in front, and the opening quotation
    // mark comes right after it.
    std::string out = "prefix";
    base::AppendJsonString(cases[i].in, &out);
    EXPECT_EQ(out, "prefix\"" + cases[i].want + "\"") << "row " << i;
  }
}

// INT64_MIN needs its own row: its magnitude is one more than INT64_MAX, so a writer that negates
// first would overflow.
TEST(AppendJsonInt, WritesDecimal) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0"}, {-1, "-1"}, {42, "42"},
      {INT64_MAX, "9223372036854775807"}, {INT64_MIN, "-9223372036854775808"}};
  for (const auto& [v, want] : cases) {
    std::string out;
    base::AppendJsonInt(v, &out);
    EXPECT_EQ(out, want);
  }
}

struct StringCase {
  std::string json;
  // Decides what becomes of bytes that are not UTF-8 and of lone surrogate escapes: kRepair puts
  // U+FFFD in their place, kStrict fails the read.
  Utf8 mode;
  bool ok;
  std::string want;
};

TEST(JsonReader, ReadsStrings) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<StringCase> cases = {
      {R"("abc")", Utf8::kRepair, true, "abc"},
      {R"("\"\\\/\b\f\n\r\t")", Utf8::kRepair, true, "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC\u0000")", Utf8::kRepair, true, std::string("é€\0", 6)},
      {R"("\ud83d\ude00")", Utf8::kStrict, true, "😀"},
      {R"("\ud83d")", Utf8::kRepair, true, fffd},
      {R"("\ud83d")", Utf8::kStrict, false, ""},
      {R"("\ude00\ud83d")", Utf8::kRepair, true, fffd + fffd},
      {R"("\ud83dx")", Utf8::kRepair, true, fffd + "x"},
      {R"("\ud83d\u0041")", Utf8::kRepair, true, fffd + "A"},
      {R"("\ud800\ud800\udc00")", Utf8::kRepair, true, fffd + "\xF0\x90\x80\x80"},
      {"\"\xff\"", Utf8::kRepair, true, fffd},
      {"\"\xff\"", Utf8::kStrict, false, ""},
      {"\"a\xc3\"", Utf8::kRepair, true, "a" + fffd},
      {"\"\xed\xa0\x80\"", Utf8::kRepair, true, fffd + fffd + fffd},
      {"\"日本\"", Utf8::kStrict, true, "日本"},
      {"\"" + kLongRun + "\\n" + kLongRun + "\"", Utf8::kRepair, true, kLongRun + "\n" + kLongRun},
      {"\"a\x01\"", Utf8::kRepair, false, ""},  // raw controls are not JSON
      {"\"" + kLongRun + "\n\"", Utf8::kRepair, false, ""},
      {R"("\x")", Utf8::kRepair, false, ""},
      {R"("\u12")", Utf8::kRepair, false, ""},
      {R"("\u12g4")", Utf8::kRepair, false, ""},
      {R"("\)", Utf8::kRepair, false, ""},
      {R"("abc)", Utf8::kRepair, false, ""},
      {"abc", Utf8::kRepair, false, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const StringCase& c = cases[i];
    base::JsonReader r(c.json);
    // Old content must be replaced, unlike in the writers, which append; a reader that appended
    // would give "oldabc" on the first row.
    std::string out = "old";
    const bool ok = r.ReadString(&out, c.mode) && r.AtEnd();
    EXPECT_EQ(ok, c.ok) << "row " << i << ": " << c.json;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << "row " << i;
    }
    EXPECT_EQ(r.failed(), !c.ok) << "row " << i;
  }
}

// The form decides, not only the value: 1.0 and 1e3 are whole numbers but are refused, as is 01
// for its leading zero. Both limits pass and the next number beyond each fails, so overflow must
// be noticed before the result wraps.
TEST(JsonReader, ReadsIntegersThatFitInt64Only) {
  struct Case {
    std::string json;
    bool ok;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {"0", true, 0},
      {"-0", true, 0},
      {" 42 ", true, 42},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999999", false, 0},
      {"2.5", false, 0},
      {"1.0", false, 0},
      {"1e3", false, 0},
      {"01", false, 0},
      {"-", false, 0},
      {"+1", false, 0},
      {"\"1\"", false, 0},
  };
  for (const Case& c : cases) {
    base::JsonReader r(c.json);
    // No row expects -7, so a read that returns true without storing a value shows up.
    int64_t v = -7;
    const bool ok = r.ReadInt64(&v) && r.AtEnd();
    EXPECT_EQ(ok, c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.json;
    }
  }
}

// SkipValue over a whole text checks the complete JSON grammar.
TEST(JsonReader, SkipsValidJsonAndRefusesTheRest) {
  struct Case {
    std::string json;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"{}", true},
      {"[]", true},
      {" \t\r\n{ \"a\" : [ 1 , 2 , { \"b\" : null } ] , \"c\" : true }\n", true},
      {R"([1.5e-3, -0.0, 1E+2, "x", false, [[]], {"":{}}])", true},
      {"\"\xff\"", true},  // skipped strings are repaired, not refused
      {"", false},
      {"   ", false},
      {"{,}", false},
      {"[,]", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{\"a\":1 \"b\":2}", false},
      {"{1:2}", false},
      {"[1 2]", false},
      {"tru", false},
      {"nul", false},
      {"nullx", false},
      {"{\"a\":}", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"[", false},
      {"{\"a\":1", false},
      {"{\"a\":\"\\q\"}", false},
      {"{} {}", false},
      {"[}", false},
      {"{]", false},
  };
  for (const Case& c : cases) {
    base::JsonReader r(c.json);
    // Some refused rows start with a complete value, such as "{} {}", so SkipValue alone might
    // accept them; with AtEnd the rest of the text counts too.
    const bool ok = r.SkipValue() && r.AtEnd();
    EXPECT_EQ(ok, c.ok) << c.json;
  }
}

// The limit is inclusive: 4 levels pass with a limit of 4 and 5 do not. The accepted 10000 levels
// must really be walked, so what each level costs in stack or memory matters.
TEST(JsonReader, BoundsNesting) {
  struct Case {
    int depth;
    int max_depth;
    bool ok;
  };
  for (const Case c : {Case{4, 4, true}, Case{5, 4, false}, Case{10000, 10000, true},
                       Case{100000, 10000, false}}) {
    // The brackets balance, 2 levels giving "[[]]", so the text is valid JSON and a refusal can
    // come only from the depth.
    const std::string json = std::string(c.depth, '[') + std::string(c.depth, ']');
    base::JsonReader r(json, c.max_depth);
    EXPECT_EQ(r.SkipValue() && r.AtEnd(), c.ok) << c.depth << " in " << c.max_depth;
  }
}

TEST(JsonReader, WalksObjectsAndArrays) {
  base::JsonReader r(R"({"name":"x","list":[1,null,true],"skip":{"deep":[{}]},"n":-3})");
  ASSERT_EQ(r.Peek(), Kind::kObject);
  ASSERT_TRUE(r.BeginObject());
  std::string key, name;
  std::vector<std::string> keys;
  std::vector<Kind> kinds;
  int64_t n = 0;
  // Each pass consumes exactly one value, by reading, walking or skipping it, before the next key
  // is asked for. A false result does not tell the end of the object from an error, hence the
  // failed() check after the loop.
  while (r.NextMember(&key)) {
    keys.push_back(key);
    if (key == "name") {
      ASSERT_TRUE(r.ReadString(&name));
    } else if (key == "list") {
      ASSERT_TRUE(r.BeginArray());
      // The false that ends this loop also leaves the array: no closing call follows, and the
      // outer loop goes straight on to "skip".
      while (r.NextElement()) {
        kinds.push_back(r.Peek());
        ASSERT_TRUE(r.SkipValue());
      }
    } else if (key == "n") {
      ASSERT_TRUE(r.ReadInt64(&n));
    } else {
      ASSERT_TRUE(r.SkipValue());
    }
  }
  EXPECT_FALSE(r.failed());
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "list", "skip", "n"}));
  EXPECT_EQ(name, "x");
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kNumber, Kind::kNull, Kind::kBool}));
  EXPECT_EQ(n, -3);
}

TEST(JsonReader, StaysFailedAfterAnError) {
  base::JsonReader r(R"({"a":"x"})");
  std::string key;
  ASSERT_TRUE(r.BeginObject());
  ASSERT_TRUE(r.NextMember(&key));
  int64_t v;
  EXPECT_FALSE(r.ReadInt64(&v));  // a string where a number was asked for
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.Peek(), Kind::kError);
  // The value in the text is a string, so this read would suit it; the earlier error is what
  // refuses it.
  EXPECT_FALSE(r.ReadString(&key));
  EXPECT_FALSE(r.AtEnd());
}

}  // namespace
}  // namespace jotwick::base
