// The state file's JSON form: the writer byte for byte, the reader's accept
// and refuse rules, and the records' constructors.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/state_json.h"
#include "tests/util/files.h"

namespace jotwick::core {
namespace {

// The three UTF-8 bytes of U+FFFD, the character that stands in for each invalid byte after
// reading.
const std::string kFffd = "\xEF\xBF\xBD";
// The text written for a default-constructed Time, and so what a tab shows when its times were
// missing or null.
const std::string kZero = "0001-01-01T00:00:00Z";

std::string ReadTestdata(const std::string& name) {
  return testing::ReadFile(std::string(JOTWICK_TESTDATA) + "/" + name);
}

// The seconds count from the Unix epoch in UTC. The offset does not move the instant, only the
// clock time that is written: 1735689600 with -19800 comes out as 2024-12-31T18:30:00-05:30.
Time At(int64_t unix_sec, int32_t nsec, int32_t offset) {
  Time t;
  t.unix_sec = unix_sec;
  t.nsec = nsec;
  t.offset_sec = offset;
  return t;
}

// The state the golden file holds (with one raw invalid byte in the body,
// which the file holds as \ufffd).
State GoldenState() {
  State s;
  Tab a;
  a.id = "1816687ec0570000";
  a.title = "scratch";
  // Midnight UTC on 1 January 2025. The identifier above is this same instant in nanoseconds,
  // written in hexadecimal.
  a.created_at = a.updated_at = At(1735689600, 0, 0);
  Tab b;
  b.id = "18d1c0a0b2c3d4e5";
  b.title = "notes <draft> & more";
  // One body brings together the characters with special treatment: line break, tab, angle
  // brackets, ampersands, quotes, a backslash, a control character, a line separator and, last, a
  // byte that is not UTF-8.
  b.body = "line1\n\tif (a < b && c > \"d\") {}\\\n\x1b é\u2028end\xff";
  b.cursor_line = 42;
  // The two times exercise the fraction: 589790000 ns is written as .58979 with its trailing zeros
  // dropped, while 1 ns needs all nine digits. Their offsets are +01:00 and -05:30.
  b.created_at = At(1741940813, 589790000, 3600);
  b.updated_at = At(1741966200, 1, -19800);
  b.file_path = "~/notes/draft.txt";
  b.file_is_dirty = true;
  s.tabs = {a, b};
  s.active_index = 1;
  s.version = 7;
  return s;
}

TEST(StateJson, WritesTheGoldenFileByteForByte) {
  const std::string golden = ReadTestdata("state_golden.json");
  // Stops here if the golden text came back empty, before the decoding and the search below depend
  // on it.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(EncodeState(GoldenState(), Layout::kIndented), golden);

  State read;
  ASSERT_TRUE(DecodeState(golden, &read).ok());
  State want = GoldenState();
  // The raw byte FF cannot come back, because the file holds only the escape. The state read
  // therefore differs from the one written in this one place.
  want.tabs[1].body = "line1\n\tif (a < b && c > \"d\") {}\\\n\x1b é\u2028end" + kFffd;
  EXPECT_EQ(read, want);
  // Read back, the replacement character is a valid one and written as itself.
  std::string again = golden;
  // Six characters of escape give way to the three bytes of the character. One replacement is
  // enough, since the body has a single invalid byte. If the escape were not found, replace would
  // throw.
  again.replace(again.find("\\ufffd"), 6, kFffd);
  EXPECT_EQ(EncodeState(read, Layout::kIndented), again);
}

TEST(StateJson, EveryTruncationOfTheGoldenFileIsUnparsable) {
  const std::string golden = ReadTestdata("state_golden.json");
  // The loop stops one byte short of the full text, which is valid. The closing brace must be the
  // last byte of the file: with a line break after it, the longest prefix would be complete JSON
  // and would be accepted.
  for (size_t n = 0; n < golden.size(); ++n) {
    State s;
    EXPECT_FALSE(DecodeState(golden.substr(0, n), &s).ok()) << "prefix of " << n << " bytes";
  }
}

TEST(StateJson, WritesTheFirstStartStateInFourteenLines) {
  const State s = DefaultState();
  const Tab& t = s.tabs[0];
  // The time and the identifier come from the clock, so the expected text takes them from the
  // state itself. The rest is fixed, including the absence of file_path, file_is_dirty and a final
  // line break.
  const std::string at = FormatRFC3339(t.created_at);
  const std::string want = "{\n"
                           "  \"tabs\": [\n"
                           "    {\n"
                           "      \"id\": \"" + t.id + "\",\n"
                           "      \"title\": \"scratch\",\n"
                           "      \"body\": \"\",\n"
                           "      \"cursor_line\": 0,\n"
                           "      \"created_at\": \"" + at + "\",\n"
                           "      \"updated_at\": \"" + at + "\"\n"
                           "    }\n"
                           "  ],\n"
                           "  \"active_index\": 0,\n"
                           "  \"version\": 1\n"
                           "}";
  EXPECT_EQ(EncodeState(s, Layout::kIndented), want);
  EXPECT_EQ(t.created_at, t.updated_at);
  // Nanoseconds since 1970 fill 16 hexadecimal digits once they reach 2^60, which happened in
  // 2006, so the unpadded form has this length on a correctly set clock.
  EXPECT_EQ(t.id.size(), 16u);
}

TEST(StateJson, WritesOptionalMembersAndLayouts) {
  struct Case {
    const char* name;
    State state;
    Layout layout;
    std::string want;
  };
  // This tab has a path but is not dirty, so file_path is written and file_is_dirty is left out.
  // The copy below sets the flag and gets both members.
  Tab bound;
  bound.id = "1";
  bound.file_path = "/tmp/a.txt";
  Tab dirty = bound;
  dirty.file_is_dirty = true;
  const std::string z = "\"created_at\":\"" + kZero + "\",\"updated_at\":\"" + kZero + "\"";
  const std::string head = "{\"id\":\"1\",\"title\":\"\",\"body\":\"\",\"cursor_line\":0,";
  // An empty list stays on one line as [] even in the indented layout. Negative numbers for the
  // active index and the version are written as they are, with no clamping to the number of tabs.
  const std::vector<Case> cases = {
      {"no tabs", State{{}, 0, 0}, Layout::kIndented,
       "{\n  \"tabs\": [],\n  \"active_index\": 0,\n  \"version\": 0\n}"},
      {"compact, bound file", State{{bound}, 0, 3}, Layout::kCompact,
       "{\"tabs\":[" + head + z + ",\"file_path\":\"/tmp/a.txt\"}],\"active_index\":0,\"version\":3}"},
      {"compact, dirty", State{{dirty, bound}, -1, -2}, Layout::kCompact,
       "{\"tabs\":[" + head + z + ",\"file_path\":\"/tmp/a.txt\",\"file_is_dirty\":true}," + head +
           z + ",\"file_path\":\"/tmp/a.txt\"}],\"active_index\":-1,\"version\":-2}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeState(c.state, c.layout), c.want) << c.name;
  }
  std::string tab;
  AppendTabCompact(dirty, &tab);
  // A tab written alone has the same bytes as the first tab inside the compact state above.
  EXPECT_EQ(tab, head + z + ",\"file_path\":\"/tmp/a.txt\",\"file_is_dirty\":true}");
}

TEST(Time, WritesRFC3339) {
  // Trailing zeros of the fraction are dropped, and with a fraction of zero the point goes too. An
  // offset of zero is written as Z.
  const std::vector<std::pair<Time, std::string>> cases = {
      {At(1735689600, 0, 0), "2025-01-01T00:00:00Z"},
      {At(1735689600, 500'000'000, 0), "2025-01-01T00:00:00.5Z"},
      {At(1735689600, 1, 0), "2025-01-01T00:00:00.000000001Z"},
      {At(1735689600, 0, -19800), "2024-12-31T18:30:00-05:30"},
      {At(1741940813, 589790000, 3600), "2025-03-14T09:26:53.58979+01:00"},
      {Time{}, kZero},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(FormatRFC3339(t), want);
}

TEST(Time, ReadsRFC3339InTheWrittenFormOnly) {
  struct Case {
    std::string in;
    bool ok;
    std::string rewritten;
  };
  // Digits after the ninth are cut off, not rounded: .1234567899 becomes .123456789, where
  // rounding would give .12345679. Dates are checked against the calendar, so 29 February passes
  // in 2024 and fails in 2025. A seconds value of 60 is refused.
  const std::vector<Case> cases = {
      {"2025-03-14T09:26:53.500+00:00", true, "2025-03-14T09:26:53.5Z"},
      {"2025-03-14T09:26:53.1234567899Z", true, "2025-03-14T09:26:53.123456789Z"},
      {"2025-03-14T09:26:53.0Z", true, "2025-03-14T09:26:53Z"},
      {"2024-02-29T23:59:59-12:00", true, "2024-02-29T23:59:59-12:00"},
      {kZero, true, kZero},
      {"2025-03-14t09:26:53Z", false, ""},
      {"2025-03-14T09:26:53z", false, ""},
      {"2025-03-14 09:26:53Z", false, ""},
      {"2025-02-29T00:00:00Z", false, ""},
      {"2025-01-01T24:00:00Z", false, ""},
      {"2025-01-01T00:60:00Z", false, ""},
      {"2025-01-01T00:00:60Z", false, ""},
      {"2025-01-01T00:00:00", false, ""},
      {"2025-01-01T00:00:00.Z", false, ""},
      {"2025-01-01T00:00:00+0100", false, ""},
      {"2025-01-01T00:00:00+24:00", false, ""},
      {"2025-1-01T00:00:00Z", false, ""},
      {"2025-01-01T00:00:00Zx", false, ""},
      {"yesterday", false, ""},
  };
  for (const Case& c : cases) {
    Time t;
    EXPECT_EQ(ParseRFC3339(c.in, &t), c.ok) << c.in;
    if (c.ok) {
      // Formatting the parsed time again shows the normal form: +00:00 turns into Z, and .500 into
      // .5.
      EXPECT_EQ(FormatRFC3339(t), c.rewritten) << c.in;
    }
  }
}

// Expected results are written in the compact form, which shows every field.
std::string TabJson(const std::string& id, const std::string& title = "",
                    const std::string& more = "") {
  // The title and the identifier go in without escaping, so callers pass text that needs none.
  // Extra members follow updated_at and must bring their own leading comma.
  return "{\"id\":\"" + id + "\",\"title\":\"" + title + "\",\"body\":\"\",\"cursor_line\":0," +
         "\"created_at\":\"" + kZero + "\",\"updated_at\":\"" + kZero + "\"" + more + "}";
}
// Takes tabs that are already written out and joined by commas; an empty string gives an empty
// list.
std::string StateJson(const std::string& tabs, int64_t active, int64_t version) {
  return "{\"tabs\":[" + tabs + "],\"active_index\":" + std::to_string(active) +
         ",\"version\":" + std::to_string(version) + "}";
}

TEST(StateJson, ReadsWhatTheFormAllows) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // 5000 levels inside an unknown member must still be skipped. The refusing table further down
  // uses 20000, so the limit lies between the two.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // Members are applied in the order they appear and keys match without regard to case, so
  // Active_Index and active_index set the same field and the later one wins. A second tabs list
  // replaces the first instead of adding to it. A missing or null member leaves the zero value,
  // and a null tab still takes its place in the list.
  const std::vector<Case> cases = {
      {"any order and white space",
       " \n{ \"version\" : 7 ,\"active_index\":1,\r\n\t\"tabs\" : [ {\"title\":\"a\",\"id\":\"x\"} ] } ",
       StateJson(TabJson("x", "a"), 1, 7)},
      {"unknown keys skipped", R"({"color":{"a":[1,2.5e3,{"b":null}]},"tabs":[{"id":"x","more":[true]}]})",
       StateJson(TabJson("x"), 0, 0)},
      {"deep unknown value", "{\"junk\":" + deep + ",\"version\":2}", StateJson("", 0, 2)},
      {"case-insensitive keys", R"({"Active_Index":2,"VERSION":3,"Tabs":[{"ID":"x","File_Path":"p"}]})",
       StateJson(TabJson("x", "", ",\"file_path\":\"p\""), 2, 3)},
      {"long s folds to s", R"({"ver\u017fion":5})", StateJson("", 0, 5)},
      {"a near miss is unknown", R"({"versions":5,"active-index":3})", StateJson("", 0, 0)},
      {"later duplicate wins", R"({"active_index":1,"Active_Index":2,"version":4,"version":5})",
       StateJson("", 2, 5)},
      {"exact key after folded one", R"({"Active_Index":2,"active_index":1})", StateJson("", 1, 0)},
      {"later tabs replace earlier", R"({"tabs":[{"id":"a"},{"id":"b"}],"tabs":[{"id":"c"}]})",
       StateJson(TabJson("c"), 0, 0)},
      {"null members are zero",
       R"({"tabs":[{"id":null,"title":null,"body":null,"cursor_line":null,"created_at":null,)"
       R"("updated_at":null,"file_path":null,"file_is_dirty":null}],"active_index":null,"version":null})",
       StateJson(TabJson(""), 0, 0)},
      {"null tab is a zero tab", R"({"tabs":[null,{"id":"x"}]})",
       StateJson(TabJson("") + "," + TabJson("x"), 0, 0)},
      {"null text", "null", StateJson("", 0, 0)},
      {"null tabs", R"({"tabs":null})", StateJson("", 0, 0)},
      {"empty tabs", R"({"tabs":[]})", StateJson("", 0, 0)},
      {"escapes and surrogates", R"({"tabs":[{"id":"\ud83d\ude00\ud800x\u00e9\/"}]})",
       StateJson(TabJson("😀" + kFffd + "xé/"), 0, 0)},
      {"invalid UTF-8", "{\"tabs\":[{\"id\":\"a\xff\xc3\"}]}", StateJson(TabJson("a" + kFffd + kFffd), 0, 0)},
      {"int64 limits", R"({"active_index":-9223372036854775808,"version":9223372036854775807})",
       StateJson("", INT64_MIN, INT64_MAX)},
      {"bool and times",
       R"({"tabs":[{"id":"x","file_is_dirty":true,"created_at":"2025-03-14T09:26:53.500+00:00",)"
       R"("updated_at":"2025-01-01T00:00:00.1234567891-05:30"}]})",
       StateJson("{\"id\":\"x\",\"title\":\"\",\"body\":\"\",\"cursor_line\":0,\"created_at\":"
                 "\"2025-03-14T09:26:53.5Z\",\"updated_at\":\"2025-01-01T00:00:00.123456789-05:30\","
                 "\"file_is_dirty\":true}",
                 0, 0)},
  };
  for (const Case& c : cases) {
    State s;
    const Status st = DecodeState(c.in, &s);
    // Stops at the first refused text and names the row, as there is no decoded state to compare
    // after a failure.
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.message();
    EXPECT_EQ(EncodeState(s, Layout::kCompact), c.want) << c.name;
  }
}

TEST(StateJson, RepairsInvalidBytesToReplacementCharacters) {
  State s;
  ASSERT_TRUE(DecodeState("{\"tabs\":[{\"body\":\"a\xff\\udc00\xe2\x82\"}]}", &s).ok());
  ASSERT_EQ(s.tabs.size(), 1u);
  EXPECT_EQ(s.tabs[0].body, "a" + kFffd + kFffd + kFffd + kFffd);
}

TEST(StateJson, RefusesEverythingElse) {
  struct Case {
    const char* name;
    std::string in;
  };
  // The texts break either JSON itself or the types of the known members. Unknown members may hold
  // any value, but it must be valid JSON, so a bad escape under an unknown key refuses the whole
  // text.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"white space", " \n"},
      {"not json", "not json"},
      {"truncated", "{\"tabs\":["},
      {"trailing text", "{}x"},
      {"two values", "{} {}"},
      {"array at top", "[]"},
      {"string at top", "\"x\""},
      {"number at top", "5"},
      {"tabs an object", R"({"tabs":{}})"},
      {"tab a number", R"({"tabs":[1]})"},
      {"tab a string", R"({"tabs":["x"]})"},
      {"version a string", R"({"version":"1"})"},
      {"version with fraction", R"({"version":1.0})"},
      {"cursor line 2.5", R"({"tabs":[{"cursor_line":2.5}]})"},
      {"exponent", R"({"version":1e2})"},
      {"too big", R"({"version":9223372036854775808})"},
      {"too small", R"({"active_index":-9223372036854775809})"},
      {"time not RFC 3339", R"({"tabs":[{"created_at":"yesterday"}]})"},
      {"time lower-case t", R"({"tabs":[{"updated_at":"2025-01-01t00:00:00Z"}]})"},
      {"time a number", R"({"tabs":[{"created_at":5}]})"},
      {"title a number", R"({"tabs":[{"title":5}]})"},
      {"id an object", R"({"tabs":[{"id":{}}]})"},
      {"dirty a string", R"({"tabs":[{"file_is_dirty":"true"}]})"},
      {"dirty a number", R"({"tabs":[{"file_is_dirty":1}]})"},
      {"raw control in string", "{\"tabs\":[{\"id\":\"\x01\"}]}"},
      {"bad escape in skipped value", R"({"color":"\x"})"},
      {"trailing comma", R"({"version":1,})"},
      {"too deep", "{\"junk\":" + std::string(20000, '[') + std::string(20000, ']') + "}"},
  };
  for (const Case& c : cases) {
    // Starting from a filled state reveals partial writes. In {"version":1,} the version is
    // readable before the error, yet the 7 already held must remain.
    State s = GoldenState();
    EXPECT_FALSE(DecodeState(c.in, &s).ok()) << c.name;
    EXPECT_EQ(s, GoldenState()) << c.name << ": a refused text leaves the state alone";
  }
}

// write -> read -> write is byte-stable in both layouts, and a state with
// valid UTF-8 reads back equal. (An invalid byte is written as \ufffd and
// read back as a valid U+FFFD, which is then written as itself.)
TEST(StateJson, RoundTripsATrickyState) {
  State s = GoldenState();
  // The golden body ends in an invalid byte, which would read back as U+FFFD and break the
  // stability checked below, so the valid character takes its place from the start.
  s.tabs[1].body = "line1\n\tif (a < b && c > \"d\") {}\\\n\x1b é\u2028end" + kFffd;
  Tab t;
  t.id = "0";
  // The length of 10 counts the NUL: three letters, the NUL and six letters. Without it the title
  // would end after "nul".
  t.title = std::string("nul\0inside", 10);
  t.body = std::string(100, 'x') + "\"\\\u2029 日本語 😀 \x7f" + std::string(3, '\n');
  t.cursor_line = INT64_MIN;
  t.created_at = At(253402300799, 999999999, 0);  // 9999-12-31T23:59:59.999999999Z
  // The first second of year 1 in UTC, seen 14 hours ahead. Together with the time above, it puts
  // the years 1 and 9999 through the format.
  t.updated_at = At(-62135596800, 0, 50400);
  s.tabs.push_back(t);
  for (Layout layout : {Layout::kIndented, Layout::kCompact}) {
    const std::string once = EncodeState(s, layout);
    State read;
    ASSERT_TRUE(DecodeState(once, &read).ok());
    EXPECT_EQ(EncodeState(read, layout), once);
    // Matching bytes would not reveal a loss that the writer itself hides, so the tab added after
    // the two golden ones is also compared field by field.
    EXPECT_EQ(read.tabs[2], t);
  }
}

TEST(Model, IdentifiersAndConstructors) {
  EXPECT_EQ(FormatId(1735689600LL * 1'000'000'000), "1816687ec0570000");
  // The identifier is plain lower-case hexadecimal with no padding, so its length depends on the
  // value.
  EXPECT_EQ(FormatId(255), "ff");

  const Tab t = NewTab("");
  EXPECT_EQ(t.title, "");
  EXPECT_EQ(t.created_at, t.updated_at);
  EXPECT_FALSE(t.created_at.IsZero());
  // The identifier reads the clock after the tab's time.
  EXPECT_GE(std::stoll(t.id, nullptr, 16), t.created_at.UnixNano());

  const State s = DefaultState();
  // Stops here when there is no tab, since the next line reads the first one.
  ASSERT_EQ(s.tabs.size(), 1u);
  EXPECT_EQ(s.tabs[0].title, "scratch");
  EXPECT_EQ(s.active_index, 0);
  EXPECT_EQ(s.version, 1);
}

}  // namespace
}  // namespace jotwick::core
