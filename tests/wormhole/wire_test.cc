// Parsing what the server and the peer send, which is untrusted: every
// malformed or unexpected form must become an Error or an ignored message.
#include "wormhole/wire.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "wormhole/crypto.h"

namespace wormhole {
namespace {

using nlohmann::json;

// Parsed messages come back as a variant, and std::get throws on the wrong alternative, so each
// lookup below checks the message type as well as the field.
TEST(ServerMessages, ParsesKnownTypes) {
  auto welcome = ParseServerMessage(R"({"type":"welcome","welcome":{"motd":"hi"},"server_tx":1})");
  ASSERT_TRUE(welcome.ok());
  // A welcome without an "error" field reads as an empty string, so empty means the server did not
  // turn the client away.
  EXPECT_EQ(std::get<WelcomeMsg>(*welcome).error, "");
  auto refused = ParseServerMessage(R"({"type":"welcome","welcome":{"error":"go away"}})");
  EXPECT_EQ(std::get<WelcomeMsg>(refused.value()).error, "go away");
  EXPECT_EQ(std::get<AllocatedMsg>(
                ParseServerMessage(R"({"type":"allocated","nameplate":"12"})").value())
                .nameplate,
            "12");
  EXPECT_EQ(std::get<ClaimedMsg>(
                ParseServerMessage(R"({"type":"claimed","mailbox":"mb1"})").value())
                .mailbox,
            "mb1");
  auto msg = ParseServerMessage(
      R"({"type":"message","side":"s1","phase":"pake","body":"00ff41","id":"ab"})");
  ASSERT_TRUE(msg.ok());
  const auto& m = std::get<MailboxMsg>(*msg);
  EXPECT_EQ(m.side, "s1");
  EXPECT_EQ(m.phase, "pake");
  // The length is given because the first byte is NUL: hex "00ff41" decodes to 0x00, 0xff and 'A',
  // and without the 3 the expected string would be empty.
  EXPECT_EQ(m.body, std::string("\x00\xff\x41", 3));
  EXPECT_EQ(std::get<ServerErrorMsg>(
                ParseServerMessage(R"({"type":"error","error":"crowded","orig":{}})").value())
                .error,
            "crowded");
  // The pieces join into frames such as {"type":"ack"}; these types need no other field.
  for (const char* t : {"ack", "released", "closed"}) {
    EXPECT_TRUE(ParseServerMessage(std::string(R"({"type":")") + t + "\"}").ok()) << t;
  }
  // A type the parser does not know is no failure: it becomes an IgnoredMsg that keeps the type's
  // name.
  auto unknown = ParseServerMessage(R"({"type":"from-the-future","x":[1,2]})");
  EXPECT_EQ(std::get<IgnoredMsg>(unknown.value()).type, "from-the-future");
}

TEST(ServerMessages, RefusesMalformedFrames) {
  // These are 100 arrays nested in one another. The brackets balance, so the frame is valid JSON
  // and only its depth can be the ground for refusal.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  const char* rows[] = {
      "",
      "{",
      "not json",
      "[]",
      "\"welcome\"",
      "null",
      R"({"type":7})",
      R"({"kind":"welcome"})",
      R"({"type":"welcome"})",
      R"({"type":"welcome","welcome":"x"})",
      R"({"type":"allocated"})",
      R"({"type":"allocated","nameplate":12})",
      R"({"type":"claimed","mailbox":null})",
      R"({"type":"message","side":"s","phase":"pake"})",
      R"({"type":"message","side":"s","phase":"pake","body":"abc"})",
      R"({"type":"message","side":"s","phase":"pake","body":"zz"})",
      R"({"type":"message","side":1,"phase":"pake","body":""})",
      R"({"type":"ack"} trailing)",
      "{\"type\":\"ack\",\"x\":\"\xff\"}",
  };
  // Bad syntax, a missing field, a field of the wrong type and bad hex ("abc" has an odd length,
  // "zz" no hex digits) all give one and the same error text.
  for (const char* frame : rows) {
    auto got = ParseServerMessage(frame);
    ASSERT_FALSE(got.ok()) << frame;
    EXPECT_EQ(got.error().text(), "malformed server message") << frame;
  }
  EXPECT_FALSE(ParseServerMessage(R"({"type":"ack","x":)" + deep + "}").ok());
}

// Both sides are compared as parsed JSON, so the order of keys and the spacing of the encoder do
// not matter.
TEST(ClientMessages, EncodeAsTheServerExpects) {
  // The second argument of EncodeClientMessage ends up as "id", and the raw body bytes 0x01 0xfe
  // travel as the hex text "01fe".
  json add = json::parse(EncodeClientMessage(AddMsg{"0", std::string("\x01\xfe", 2)}, "beef"));
  EXPECT_EQ(add, json::parse(R"({"type":"add","phase":"0","body":"01fe","id":"beef"})"));
  json bind = json::parse(EncodeClientMessage(BindMsg{"app", "side1", "notes", "2.5"}, "01"));
  EXPECT_EQ(bind, json::parse(R"({"type":"bind","appid":"app","side":"side1",)"
                              R"("client_version":["notes","2.5"],"id":"01"})"));
  // With an empty client name and version the whole field is left out, not sent as a pair of empty
  // strings.
  json anonymous = json::parse(EncodeClientMessage(BindMsg{"app", "side1", "", ""}, "01"));
  EXPECT_FALSE(anonymous.contains("client_version"));
  json close = json::parse(EncodeClientMessage(CloseMsg{"mb", "happy"}, "02"));
  EXPECT_EQ(close, json::parse(R"({"type":"close","mailbox":"mb","mood":"happy","id":"02"})"));
}

TEST(PeerMessages, ParsesOffersAnswersAndErrors) {
  struct Row {
    const char* plaintext;
    // 0 is an offer, 1 an answer, 2 a peer error and 3 a message with none of these. When "error"
    // and "answer" come together, the error wins.
    size_t index;  // variant alternative expected
    // Compared only for offers; the other rows hold kText as a filler.
    OfferKind kind;
    const char* text;
  } rows[] = {
      {R"({"offer":{"message":"hi \u00e9"}})", 0, OfferKind::kText, "hi \xc3\xa9"},
      {R"({"offer":{"file":{"filename":"a.txt","filesize":9}}})", 0, OfferKind::kFile, "a.txt"},
      {R"({"offer":{"directory":{"mode":"zipfile/deflated","dirname":"d","numbytes":3}}})", 0,
       OfferKind::kDirectory, "d"},
      {R"({"answer":{"message_ack":"ok"}})", 1, OfferKind::kText, ""},
      {R"({"error":"transfer rejected"})", 2, OfferKind::kText, "transfer rejected"},
      {R"({"error":"x","answer":{"message_ack":"ok"}})", 2, OfferKind::kText, "x"},
      {R"({"transit":{"hints-v1":[]}})", 3, OfferKind::kText, ""},
      {R"({})", 3, OfferKind::kText, ""},
  };
  for (const auto& r : rows) {
    auto got = ParsePeerMessage(r.plaintext);
    ASSERT_TRUE(got.ok()) << r.plaintext;
    ASSERT_EQ(got->index(), r.index) << r.plaintext;
    // std::get_if gives null for another alternative, so the fields are compared only where the
    // row has them; the index check above has already pinned the type.
    if (auto* o = std::get_if<OfferMsg>(&*got)) {
      EXPECT_EQ(o->kind, r.kind) << r.plaintext;
      EXPECT_EQ(o->text, r.text) << r.plaintext;
    }
    if (auto* e = std::get_if<PeerErrorMsg>(&*got)) {
      EXPECT_EQ(e->error, r.text);
    }
  }
  EXPECT_EQ(std::get<OfferMsg>(
                ParsePeerMessage(R"({"offer":{"file":{"filename":"a","filesize":9}}})").value())
                .size,
            9u);
  // An acknowledged file is still parsed as an answer, but it does not count as an acknowledged
  // text.
  EXPECT_FALSE(std::get<AnswerMsg>(
                   ParsePeerMessage(R"({"answer":{"file_ack":"ok"}})").value())
                   .text_ok);
}

// A wrong outer shape is "malformed", while an offer object without a usable entry is "unknown
// offer". A known key with a value of the wrong type, such as a numeric message, falls in the
// second group.
TEST(PeerMessages, RefusesMalformedPlaintext) {
  struct Row {
    const char* plaintext;
    const char* error;
  } rows[] = {
      {"", "malformed peer message"},
      {"[1]", "malformed peer message"},
      {R"({"offer":"text"})", "malformed peer message"},
      {R"({"offer":{"message":5}})", "unknown offer"},
      {R"({"offer":{"thing":{}}})", "unknown offer"},
      {R"({"answer":[]})", "malformed peer message"},
  };
  for (const auto& r : rows) {
    auto got = ParsePeerMessage(r.plaintext);
    ASSERT_FALSE(got.ok()) << r.plaintext;
    EXPECT_EQ(got.error().text(), r.error) << r.plaintext;
  }
}

TEST(PeerMessages, TextOfferRoundTripsAndReplacesInvalidUtf8) {
  // The second text holds a line feed, a quote and U+2028, which must survive JSON escaping
  // unchanged.
  for (const std::string& text : {std::string(""), std::string("line\nquote\" <&> \xe2\x80\xa8"),
                                 std::string(1000, 'z')}) {
    auto got = ParsePeerMessage(EncodeTextOffer(text));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(std::get<OfferMsg>(*got).text, text);
  }
  // The literal is split because "\xffb" would read the b as a further hex digit. The byte 0xff
  // never occurs in UTF-8 and comes back as U+FFFD, so three bytes become five.
  auto bad = ParsePeerMessage(EncodeTextOffer("a\xff" "b"));
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(std::get<OfferMsg>(*bad).text, "a\xef\xbf\xbd" "b");
}

TEST(PakeAndVersions, ParseOnlyWellFormedBodies) {
  EXPECT_EQ(ParsePake(EncodePake("S\x01\x02")).value(), "S\x01\x02");
  // In turn: not JSON, no field, a number instead of a string, a string that is not hex, and an
  // array instead of an object.
  for (const char* bad : {"", "{}", R"({"pake_v1":1})", R"({"pake_v1":"q"})", "[]"}) {
    EXPECT_FALSE(ParsePake(bad).ok()) << bad;
  }
  EXPECT_TRUE(ParseVersions(EncodeVersions()).ok());
  // Fields beyond those we send ourselves must not make a versions body fail, but the body has to
  // be an object.
  EXPECT_TRUE(ParseVersions(R"({"can-dilate":["1"],"app_versions":{}})").ok());
  EXPECT_FALSE(ParseVersions("[]").ok());
}

}  // namespace
}  // namespace wormhole
