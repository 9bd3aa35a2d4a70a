// The records of a tab edited together: each form round-trips byte for byte,
// and everything else a peer could send is refused.
#include "core/live_record.h"

#include <gtest/gtest.h>

namespace jotwick::core {
namespace {

TEST(LiveRecord, EachFormRoundTrips) {
  for (const char* text : {
           R"({"t":"hello","name":"Sam"})",
           R"({"t":"hello","name":"Maya","title":"plan","eol":"\r\n","size":12})",
           R"({"t":"text","chunk":"a\u0000b\r\n\u2028\ud83d\ude00"})",
           R"({"t":"push","version":3,"updates":[{"clientID":"g1","changes":[5,[2,"x","y"],1,[0,""]]}]})",
           R"({"t":"updates","from":0,"updates":[]})",
           R"({"t":"cursor","anchor":4,"head":0})",
           R"({"t":"bye"})",
       }) {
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
  EXPECT_EQ(std::get<LiveCursor>(r).head, 2);
}

TEST(LiveRecord, RefusesEveryOtherForm) {
  const std::string big_updates = [] {
    std::string s = R"({"t":"updates","from":0,"updates":[)";
    for (size_t i = 0; i <= kMaxLiveUpdates; ++i) s += std::string(i ? "," : "") + R"({"clientID":"a","changes":[]})";
    return s + "]}";
  }();
  for (const std::string text : {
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
    EXPECT_FALSE(DecodeLiveRecord(text, &r)) << text.substr(0, 120);
  }
}

TEST(LiveRecord, TextIsChunkedOnCharacterBoundaries) {
  // Two-, three- and four-byte characters around every chunk boundary.
  std::string text;
  while (text.size() < 3 * kLiveChunkBytes) text += "a\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80";
  auto chunks = LiveTextChunks(text);
  std::string joined;
  for (auto c : chunks) {
    EXPECT_LE(c.size(), kLiveChunkBytes);
    EXPECT_NE(static_cast<unsigned char>(c.front()) & 0xC0, 0x80) << "a chunk starts inside a character";
    LiveRecord r;
    ASSERT_TRUE(DecodeLiveRecord(EncodeLiveRecord(LiveText{std::string(c)}), &r));
    joined += c;
  }
  EXPECT_EQ(joined, text);
  EXPECT_TRUE(LiveTextChunks("").empty());
}

}  // namespace
}  // namespace jotwick::core
