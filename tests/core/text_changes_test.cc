#include "core/text_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_read.h"
#include "core/json_write.h"

namespace jotwick::core {
namespace {

// The text as the page receives it: written by our JSON codec and read back.
std::string AsThePageSeesIt(const std::string& stored) {
  std::string json;
  AppendJsonString(stored, &json);
  std::string out;
  JsonReader r(json);
  EXPECT_TRUE(r.ReadString(&out, JsonReader::Utf8::kStrict)) << json;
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

}  // namespace
}  // namespace jotwick::core
