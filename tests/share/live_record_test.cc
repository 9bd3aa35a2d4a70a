// The records of a tab edited together: each form round-trips byte for byte,
// and everything else a peer could send is refused.
#include "share/live_record.h"

#include <gtest/gtest.h>

#include "tests/share/live_records.h"

namespace jotwick::share {
namespace {

TEST(LiveRecord, EachFormRoundTrips) {
  for (const char* text : {
           R"({"t":"hello","name":"Sam"})",
           R"({"t":"hello","name":"Maya","title":"plan","eol":"\r\n","size":12})",
           R"({"t":"text","chunk":"a\u0000b\r\n\u2028\ud83d\ude00"})",
           R"({"t":"push","version":3,"updates":[{"clientID":"g1","changes":[5,[2,"x","y"],1,[0,"","z"]]}]})",
           R"({"t":"updates","from":0,"updates":[]})",
           R"({"t":"cursor","anchor":4,"head":0})",
           R"({"t":"bye"})",
       }) {
    // The two encodings are compared with each other, not with the input, so an input may spell
    // its escapes differently from the encoder. Bytes are pinned separately, just below and in
    // InsertedLinesKeepTheirBreaksAndBytes.
    LiveRecord r;
    ASSERT_TRUE(DecodeLiveRecord(text, &r)) << text;
    LiveRecord again;
    ASSERT_TRUE(DecodeLiveRecord(EncodeLiveRecord(r), &again)) << text;
    EXPECT_EQ(EncodeLiveRecord(again), EncodeLiveRecord(r)) << text;
  }
  LiveRecord r;
  ASSERT_TRUE(DecodeLiveRecord(R"({"t":"text","chunk":"\u00e9\ud83d\ude00\r"})", &r));
  EXPECT_EQ(std::get<LiveText>(r).chunk, "\xC3\xA9\xF0\x9F\x98\x80\r");
  // Keys we do not know are passed over.
  ASSERT_TRUE(DecodeLiveRecord(R"({"t":"cursor","anchor":1,"head":2,"later":{"x":[1]}})", &r));
  // The same variable held a LiveText before. std::get throws if the decode left another
  // alternative in it, so this also checks the kind of record.
  EXPECT_EQ(std::get<LiveCursor>(r).head, 2);
}

TEST(LiveRecord, RefusesEveryOtherForm) {
  const std::string big_updates = [] {
    std::string s = R"({"t":"updates","from":0,"updates":[)";
    // The bound is inclusive, so this writes kMaxLiveUpdates + 1 edits. An edit with no sections
    // is accepted elsewhere in these tests, which leaves their number as the reason to refuse.
    for (size_t i = 0; i <= kMaxLiveUpdates; ++i) s += std::string(i ? "," : "") + R"({"clientID":"a","changes":[]})";
    return s + "]}";
  }();
  // Most texts differ from an accepted form in one place, such as a missing key, a wrong type, or
  // a size of 1e3, which is a whole number but not written as one. Each is wrapped in std::string
  // because the list needs a single element type and big_updates is one already.
  for (const std::string& text : {
           std::string("null"), std::string("[]"), std::string(R"("hello")"), std::string("{}"),
           std::string(R"({"t":"farewell"})"), std::string(R"({"t":"hello"})"),
           std::string(R"({"t":"hello","name":"a","title":"t"})"),  // a host's hello, half of it
           std::string(R"({"t":"hello","name":"a","title":"t","eol":"\n\n","size":1})"),
           std::string(R"({"t":"hello","name":"a","title":"t","eol":"\n","size":-1})"),
           std::string(R"({"t":"hello","name":"a","title":"t","eol":"\n","size":1e3})"),
           std::string(R"({"t":"text"})"), std::string(R"({"t":"text","chunk":5})"),
           std::string(R"({"t":"text","chunk":"\ud800"})"),  // half a pair
           std::string("{\"t\":\"text\",\"chunk\":\"\xff\"}"),
           std::string(R"({"t":"push","from":0,"updates":[]})"),
           std::string(R"({"t":"updates","version":0,"updates":[]})"),
           std::string(R"({"t":"push","version":0,"from":0,"updates":[]})"),
           std::string(R"({"t":"push","version":0,"updates":[{"changes":[]}]})"),
           std::string(R"({"t":"push","version":0,"updates":[{"clientID":"a"}]})"),
           std::string(R"({"t":"push","version":0,"updates":[{"clientID":"a","changes":[-1]}]})"),
           std::string(R"({"t":"push","version":0,"updates":[{"clientID":"a","changes":[[]]}]})"),
           std::string(R"({"t":"push","version":0,"updates":[{"clientID":"a","changes":[[1,2]]}]})"),
           std::string(R"({"t":"push","version":0,"updates":[{"clientID":"a","changes":[[[1]]]}]})"),
           std::string(R"({"t":"cursor","anchor":0})"),
           std::string(R"({"t":"cursor","anchor":0,"head":1.5})"),
           std::string(R"({"t":"cursor","anchor":0,"head":0} x)"),
           std::string(R"({"t":"cursor","anchor":0,"head":99999999999})"),
           big_updates,
       }) {
    LiveRecord r;
    // Only the refusal is checked here; EveryPieceOfWorkIsBoughtWithText checks the reasons. The
    // message is cut because big_updates is long.
    EXPECT_FALSE(DecodeLiveRecord(text, &r)) << text.substr(0, 120);
  }
}

using jotwick::testing::Repeated;

// Takes the sections without their outer brackets: "1,[2]" becomes "changes":[1,[2]], which keeps
// one unit and deletes two.
std::string Updates(const std::string& changes) { return jotwick::testing::UpdatesRecord(0, changes); }

// In a change set a bare number is a retained length, and an array is a deleted length followed by
// the inserted lines. So [0,"",""] inserts one line break, while [0,""] inserts nothing and is
// refused.
TEST(LiveRecord, EveryPieceOfWorkIsBoughtWithText) {
  // The limit is inclusive and holds for the text before and after an edit. Retaining max and
  // inserting "x" ends at max + 1; retaining max and deleting 1 ends at max but needs a text of
  // max + 1 to start from. Both are refused.
  const std::string max = std::to_string(kMaxLiveTextBytes);
  const std::string over = std::to_string(kMaxLiveTextBytes + 1);
  const std::string per_update = Repeated(R"([1,"x"])", kMaxLiveSectionsPerUpdate);
  const std::string two_updates = [&] {
    // Each within its own limit, too many together.
    const std::string u = R"({"clientID":"a","changes":[)" + per_update + "]}";
    // One such edit is accepted alone, so the three together can fail only on the total for the
    // record.
    return R"({"t":"updates","from":0,"updates":[)" + u + "," + u + "," + u + "]}";
  }();
  const struct {
    const char* name;
    std::string text;
    bool ok;
    // Compared only when ok is false; accepted rows leave it as {}.
    LiveRefusal why;
  } rows[] = {
      {"a retained length of 0", Updates("0"), false, LiveRefusal::kNotARecord},
      {"retained lengths of 0 between edits", Updates(R"(1,0,[1,"x"])"), false, LiveRefusal::kNotARecord},
      {"two retained lengths in a row", Updates("1,1"), false, LiveRefusal::kNotARecord},
      {"a replacement of nothing by nothing", Updates("[0]"), false, LiveRefusal::kNotARecord},
      {"one empty line inserted", Updates(R"(2,[0,""])"), false, LiveRefusal::kNotARecord},
      {"one empty line for a deletion", Updates(R"([2,""])"), false, LiveRefusal::kNotARecord},
      {"a deletion", Updates("1,[2]"), true, {}},
      {"a line break inserted", Updates(R"(1,[0,"",""])"), true, {}},
      {"an edit with no sections (a rebased edit that became empty)", Updates(""), true, {}},
      {"as many sections as an edit may have", Updates(per_update), true, {}},
      {"one section more", Updates(per_update + R"(,[1,"x"])"), false, LiveRefusal::kTooManySections},
      {"more sections in the record than it may carry", two_updates, false, LiveRefusal::kTooManySections},
      {"a text as large as a live tab may be", Updates(max), true, {}},
      {"a retained length past it", Updates(over), false, LiveRefusal::kTabTooLarge},
      {"an edit that leaves the text past it", Updates(max + R"(,[0,"x"])"), false, LiveRefusal::kTabTooLarge},
      {"an edit of a text past it", Updates(max + ",[1]"), false, LiveRefusal::kTabTooLarge},
      {"a host announcing a text past it",
       R"({"t":"hello","name":"a","title":"t","eol":"\n","size":)" + over + "}", false, LiveRefusal::kTabTooLarge},
      {"a second list of changes in one edit",
       R"({"t":"updates","from":0,"updates":[{"clientID":"a","changes":[1],"changes":[1]}]})", false,
       LiveRefusal::kNotARecord},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LiveRecord r;
    LiveRefusal why = LiveRefusal::kNotARecord;
    EXPECT_EQ(DecodeLiveRecord(row.text, &r, &why), row.ok);
    if (!row.ok) {
      EXPECT_EQ(why, row.why);
    }
  }
}

TEST(LiveRecord, InsertedLinesKeepTheirBreaksAndBytes) {
  // A lone \n or \r inside a line (a CRLF tab), NUL, and empty lines.
  const std::string text = Updates(R"(2,[1,"a\nb","","\u0000\r",""],3)");
  LiveRecord r;
  ASSERT_TRUE(DecodeLiveRecord(text, &r));
  const LiveChangeSection& s = std::get<LiveUpdates>(r).updates.at(0).changes.at(1);
  // The four strings count, not the deleted length 1 before them. The \n inside "a\nb" does not
  // split that entry.
  EXPECT_EQ(s.line_count, 4u);
  EXPECT_EQ(EncodeLiveRecord(r), text);
}

TEST(LiveRecord, TextIsChunkedOnCharacterBoundaries) {
  // Two-, three- and four-byte characters around every chunk boundary.
  std::string text;
  while (text.size() < 3 * kLiveChunkBytes) text += "a\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80";
  // The pattern is 1 + 2 + 3 + 4 = 10 bytes, so a cut falls between characters only at offsets 0,
  // 1, 3 and 6 of it.
  auto chunks = LiveTextChunks(text);
  std::string joined;
  for (auto c : chunks) {
    // A chunk may be shorter than the limit, since a cut that would split a character has to move
    // back to its start.
    EXPECT_LE(c.size(), kLiveChunkBytes);
    // UTF-8 continuation bytes have the top bits 10: A9 & C0 is 80, while a lead byte such as F0
    // gives C0.
    EXPECT_NE(static_cast<unsigned char>(c.front()) & 0xC0, 0x80) << "a chunk starts inside a character";
    LiveRecord r;
    // Each chunk travels as its own record, so it must be valid UTF-8 by itself, or the decoder
    // refuses it.
    ASSERT_TRUE(DecodeLiveRecord(EncodeLiveRecord(LiveText{std::string(c)}), &r));
    joined += c;
  }
  EXPECT_EQ(joined, text);
  // An empty text gives no chunks, not one empty chunk.
  EXPECT_TRUE(LiveTextChunks("").empty());
}

}  // namespace
}  // namespace jotwick::share
