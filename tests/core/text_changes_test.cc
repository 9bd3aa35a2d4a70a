#include "core/text_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "core/text_changes_json.h"

namespace jotwick::core {
namespace {

// The text as the page receives it: written by our JSON codec and read back.
std::string AsThePageSeesIt(const std::string& stored) {
  std::string json;
  base::AppendJsonString(stored, &json);
  std::string out;
  base::JsonReader r(json);
  EXPECT_TRUE(r.ReadString(&out, base::JsonReader::Utf8::kStrict)) << json;
  return out;
}

// Stored texts that are not valid UTF-8 count the way the page sees them:
// each stray byte is one U+FFFD. An edit changes only what it covers: the
// stray bytes outside it stay as they are. Offsets past long ASCII runs and
// next to multi-byte characters land where they should.
TEST(TextChanges, CountAndEditAsThePageSeesTheText) {
  const std::string ascii37(37, 'a');
  const struct {
    const char* name;
    std::string stored;
    int64_t units;
    std::vector<TextChange> changes;
    std::string want;
  } rows[] = {
      {"a stray byte", "a\xff" "b", 3, {{2, 2, "x"}}, "a\xff" "xb"},
      {"a stray byte deleted", "a\xff" "b", 3, {{0, 2, ""}}, "b"},
      {"a stray byte replaced", "a\xff" "b", 3, {{1, 2, "\xC3\xA9"}}, "a\xC3\xA9" "b"},
      {"a cut-off sequence", "\xE2\x82" "z", 3, {{3, 3, "!"}}, "\xE2\x82" "z!"},
      {"an encoded surrogate", "\xED\xA0\x80", 3, {{1, 2, ""}}, "\xED\x80"},
      {"an overlong form", "\xC0\xAF", 2, {}, "\xC0\xAF"},
      {"long ASCII runs around characters",
       ascii37 + "\xC3\xA9" + std::string(20, 'b') + "\xF0\x9F\x98\x80" + "c", 37 + 1 + 20 + 2 + 1,
       {{36, 38, "-"}, {58, 60, "+"}},
       std::string(36, 'a') + "-" + std::string(20, 'b') + "+c"},
      {"three-byte characters", "\xE2\x80\xA8\xE6\x97\xA5", 2, {{1, 1, "\t"}},
       "\xE2\x80\xA8\t\xE6\x97\xA5"},
  };
  for (const auto& r : rows) {
    const std::string seen = AsThePageSeesIt(r.stored);
    EXPECT_EQ(Utf16Length(r.stored), r.units) << r.name;
    EXPECT_EQ(Utf16Length(seen), r.units) << r.name;
    int64_t new_length = r.units;
    for (const TextChange& c : r.changes) new_length += Utf16Length(c.insert) - (c.to - c.from);
    std::string got;
    const Status st = ApplyTextChanges(r.stored, r.units, r.changes, new_length, &got);
    ASSERT_TRUE(st.ok()) << r.name << ": " << st.message();
    EXPECT_EQ(got, r.want) << r.name;
    // The same edit of the text the page holds gives what the page then
    // sees.
    std::string from_seen;
    ASSERT_TRUE(ApplyTextChanges(seen, r.units, r.changes, new_length, &from_seen).ok()) << r.name;
    EXPECT_EQ(from_seen, AsThePageSeesIt(got)) << r.name;
  }
}

// A text edited in place gives, edit after edit, the bytes and the errors
// that ApplyTextChanges gives on the whole text: over a text of many pieces
// and blocks, with characters of every width and stray bytes (which can
// join a character once the bytes between them go), with edits that land
// anywhere, span pieces and blocks, or do not fit.
TEST(TextChanges, AnEditableTextEditsAsTheWholeTextWould) {
  std::mt19937 rng(20261216);
  const auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const char* const kBits[] = {"a", "b c", "\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                               "\xff", "\x80", "\xE2\x82", "\xAC", "\xF0\x9F"};
  const auto some_text = [&](size_t bytes) {
    std::string t;
    while (t.size() < bytes) t += pick(4) == 0 ? kBits[pick(std::size(kBits))] : "quick brown fox ";
    return t;
  };
  // Where the text's first piece ends (4 KiB in), taking away the "X" joins
  // the bytes around it into one character: "\xE2\x82" and "\xAC" are "€".
  {
    const std::string joined = std::string(4094, 'a') + "\xE2\x82" "X\xAC" + std::string(5000, 'b');
    EditableText text(joined);
    const int64_t n = Utf16Length(joined);
    std::string out;
    ASSERT_TRUE(ApplyTextChanges(joined, n, {{4096, 4097, ""}}, n - 1, &out).ok());
    ASSERT_TRUE(text.Apply(n, {{4096, 4097, ""}}, n - 1).ok());
    EXPECT_EQ(text.length(), Utf16Length(out));
    EXPECT_EQ(text.length(), n - 3);
    EXPECT_TRUE(text.Take() == out);
  }
  std::string whole = some_text(1200 << 10);
  EditableText edited(whole);
  ASSERT_EQ(edited.length(), Utf16Length(whole));
  int applied = 0, refused = 0;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int64_t n = Utf16Length(whole);
    std::vector<int64_t> at;
    const size_t count = 1 + pick(3);
    for (size_t i = 0; i < 2 * count; ++i) at.push_back(static_cast<int64_t>(pick(static_cast<size_t>(n) + 1)));
    std::sort(at.begin(), at.end());
    std::vector<TextChange> changes;
    int64_t length = n;
    for (size_t i = 0; i < count; ++i) {
      TextChange c;
      c.from = at[2 * i];
      // Mostly a key or two; now and then a deletion across blocks.
      c.to = pick(10) == 0 ? at[2 * i + 1] : std::min(at[2 * i + 1], c.from + static_cast<int64_t>(pick(3)));
      const size_t insert = pick(20) == 0 ? 5000 + pick(20000) : pick(3);
      for (size_t b = 0; b < insert;) b = (c.insert += kBits[pick(std::size(kBits))]).size();
      length += Utf16Length(c.insert) - (c.to - c.from);
      changes.push_back(std::move(c));
    }
    const int64_t base = pick(30) == 0 ? n + 1 : n;
    if (pick(30) == 0) ++length;
    std::string out;
    const Status want = ApplyTextChanges(whole, base, changes, length, &out);
    const Status got = edited.Apply(base, changes, length);
    ASSERT_EQ(got.ok(), want.ok()) << want.message() << " / " << got.message();
    EXPECT_EQ(got.message(), want.message());
    if (want.ok()) {
      whole = std::move(out);
      ++applied;
    } else {
      ++refused;
    }
    ASSERT_EQ(edited.length(), Utf16Length(whole));
  }
  EXPECT_TRUE(edited.Take() == whole);
  // Both kinds of step were taken.
  EXPECT_GT(applied, 200);
  EXPECT_GT(refused, 20);
}

// A change list reads as the bridge and the journal take it: each shape
// refused on its own row, with the changes read before the fault kept, and
// an insert that is not valid UTF-8 refused by the bridge's rule and
// repaired by the journal's. What reads writes back to the same changes.
TEST(TextChangesJson, ReadsWhatTheFormAllowsAndRefusesTheRest) {
  using Utf8 = base::JsonReader::Utf8;
  constexpr ChangesRead kOk = ChangesRead::kOk, kShape = ChangesRead::kNotChanges,
                        kInsert = ChangesRead::kBadInsert;
  const std::string kFffd = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string json;
    ChangesRead strict, repair;
    std::vector<TextChange> want;  // read whole, or up to the fault
  } rows[] = {
      {"none", "[]", kOk, kOk, {}},
      {"one key", R"([[0,0,"x"]])", kOk, kOk, {{0, 0, "x"}}},
      {"several, with white space", " [ [3, 5, \"\"] ,\n[7,7,\"\xC3\xA9\xF0\x9F\x98\x80\"] ] ", kOk, kOk,
       {{3, 5, ""}, {7, 7, "\xC3\xA9\xF0\x9F\x98\x80"}}},
      {"offsets the text checks, not the list", R"([[-1,9223372036854775807,""]])", kOk, kOk,
       {{-1, INT64_MAX, ""}}},
      {"an escaped pair", R"([[0,0,"\ud83d\ude00\n"]])", kOk, kOk, {{0, 0, "\xF0\x9F\x98\x80\n"}}},
      {"not an array", R"("x")", kShape, kShape, {}},
      {"a change not in an array", R"([0,0,"x"])", kShape, kShape, {}},
      {"an object for a change", R"([{"from":0,"to":0,"insert":"x"}])", kShape, kShape, {}},
      {"two members", R"([[0,0]])", kShape, kShape, {}},
      {"four members", R"([[0,0,"x",1]])", kShape, kShape, {}},
      {"an offset as a string", R"([[0,"0","x"]])", kShape, kShape, {}},
      {"a fraction", R"([[0,0.5,"x"]])", kShape, kShape, {}},
      {"an exponent", R"([[1e2,100,"x"]])", kShape, kShape, {}},
      {"past 64 bits", R"([[0,9223372036854775808,"x"]])", kShape, kShape, {}},
      {"a null insert", R"([[0,0,null]])", kShape, kShape, {}},
      {"a bad second change", R"([[0,0,"a"],[1]])", kShape, kShape, {{0, 0, "a"}}},
      {"no comma between changes", R"([[0,0,"a"] [1,1,"b"]])", kShape, kShape, {{0, 0, "a"}}},
      {"a comma before the end", R"([[0,0,"a"],])", kShape, kShape, {{0, 0, "a"}}},
      {"the list not closed", R"([[0,0,"a"])", kShape, kShape, {{0, 0, "a"}}},
      {"a change not closed", R"([[0,0,"a")", kShape, kShape, {}},
      {"a stray byte in an insert", "[[0,0,\"a\xff\"]]", kInsert, kOk, {{0, 0, "a" + kFffd}}},
      {"a lone surrogate in an insert", R"([[0,0,"\ud800"]])", kInsert, kOk, {{0, 0, kFffd}}},
      {"a raw control byte in an insert", "[[0,0,\"a\x01\"]]", kInsert, kInsert, {}},
      {"an unknown escape in an insert", R"([[0,0,"\q"]])", kInsert, kInsert, {}},
      {"an insert not closed", R"([[0,0,"abc)", kInsert, kInsert, {}},
  };
  const TextChange kBefore{1, 2, "already there"};
  for (const auto& r : rows) {
    for (const Utf8 mode : {Utf8::kStrict, Utf8::kRepair}) {
      SCOPED_TRACE(std::string(r.name) + (mode == Utf8::kStrict ? ", strict" : ", repair"));
      const ChangesRead want = mode == Utf8::kStrict ? r.strict : r.repair;
      base::JsonReader reader(r.json);
      std::vector<TextChange> got = {kBefore};  // read changes are appended
      EXPECT_EQ(ReadTextChanges(reader, mode, &got), want);
      std::vector<TextChange> expected = {kBefore};
      if (want == kOk || r.strict == r.repair) expected.insert(expected.end(), r.want.begin(), r.want.end());
      EXPECT_EQ(got, expected);
      if (want != kOk) continue;
      EXPECT_TRUE(reader.AtEnd());
      std::string written;
      AppendTextChanges(r.want, &written);
      base::JsonReader again(written);
      std::vector<TextChange> back;
      EXPECT_EQ(ReadTextChanges(again, Utf8::kStrict, &back), kOk) << written;
      EXPECT_EQ(back, r.want) << written;
    }
  }
}

// Inserts are written as every text of ours is: escaped, compact, and
// otherwise byte for byte.
TEST(TextChangesJson, WritesCompactlyWithTheStateFilesEscapes) {
  const struct {
    std::vector<TextChange> changes;
    std::string want;
  } rows[] = {
      {{}, "[]"},
      {{{0, 0, "x"}}, R"([[0,0,"x"]])"},
      {{{3, 5, ""}, {-7, 7, "\"\\\n\t<\x01\xC3\xA9"}}, "[[3,5,\"\"],[-7,7,\"\\\"\\\\\\n\\t\\u003c\\u0001\xC3\xA9\"]]"},
  };
  for (const auto& r : rows) {
    std::string out = "{";
    AppendTextChanges(r.changes, &out);
    EXPECT_EQ(out, "{" + r.want);
  }
}

}  // namespace
}  // namespace jotwick::core
