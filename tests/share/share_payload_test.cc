// The share payload's wire form, byte for byte, and what the lenient reader
// accepts from peers.
#include <gtest/gtest.h>

#include <string>

#include "share/share_payload.h"

namespace jotwick::share {
namespace {

// Tables of literal rows drive the payload's encoder, its decoder and the title builder. Encoded
// text is compared as one whole string, which pins key order, escapes and the absence of an empty
// sender_label. That same text then goes through the decoder, which a second table feeds with
// foreign and malformed input. Titles are built from a title and a label directly, without JSON.
// The checks are EXPECTs that print the row, so one failing row does not hide the rows after it.
TEST(SharePayloadTest, WireForm) {
  struct Row {
    SharePayload p;
    std::string want;
  } rows[] = {
      {{"todo", "milk", "laptop", 1}, R"({"tab_title":"todo","body":"milk","sender_label":"laptop","version":1})"},
      {{"todo", "milk", "", 1}, R"({"tab_title":"todo","body":"milk","version":1})"},
      {{"", "", "", 1}, R"({"tab_title":"","body":"","version":1})"},
      {{"a<b>", "x & y", "", 1},
       R"({"tab_title":"a\u003cb\u003e","body":"x \u0026 y","version":1})"},
      {{"", "l\xE2\x80\xA8p\xE2\x80\xA9", "", 1}, R"({"tab_title":"","body":"l\u2028p\u2029","version":1})"},
      {{"", "bad\xFF\xC3", "", 1}, R"({"tab_title":"","body":"bad\ufffd\ufffd","version":1})"},
      {{"q\"\\", "tab\tnl\n\x01", "", 1},
       R"({"tab_title":"q\"\\","body":"tab\tnl\n\u0001","version":1})"},
      {{"", "é · —", "Zoë", 1}, R"({"tab_title":"","body":"é · —","sender_label":"Zoë","version":1})"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(EncodeSharePayload(r.p), r.want) << "payload body: " << r.p.body;
    // What we write we read back, up to the repairs the writer made.
    SharePayload back;
    EXPECT_TRUE(DecodeSharePayload(r.want, &back)) << r.want;
    // Only the version is compared, because a repaired body such as "bad\xFF\xC3" reads back as
    // "bad" plus two U+FFFD and no longer equals r.p.body.
    EXPECT_EQ(back.version, 1) << r.want;
  }
}

// Keys match in any ASCII case, the last duplicate wins, and a later null clears an earlier value.
// Unknown keys may hold anything, but a known key with the wrong type fails the whole text. A
// version must be a plain integer that fits, so 1e0 fails as 1.5 does; a missing one reads as 0.
TEST(SharePayloadTest, ReadsLeniently) {
  struct Row {
    std::string text;
    bool parses;
    SharePayload want;  // when it parses
  } rows[] = {
      {R"({"tab_title":"t","body":"b","sender_label":"s","version":1})", true, {"t", "b", "s", 1}},
      {"null", true, {}},
      {" \n{} \t", true, {}},
      {R"({"TAB_TITLE":"T","BODY":"B","Sender_Label":"S"})", true, {"T", "B", "S", 0}},
      {R"({"body":"first","body":"last"})", true, {"", "last", "", 0}},
      {R"({"body":"x","body":null,"tab_title":null})", true, {"", "", "", 0}},
      {R"({"version":2,"extra":[1,{"a":null}],"more":true,"body":"b"})", true, {"", "b", "", 2}},
      {R"({"version":null})", true, {}},
      {R"({"body":"\u003c\ud800"})", true, {"", "<\xEF\xBF\xBD", "", 0}},
      {R"({"tab_title_x":1,"bodyy":2})", true, {}},
      // Not a payload: the receiver keeps the whole text as a plain note.
      {"hello", false, {}},
      {"", false, {}},
      {"{} x", false, {}},
      {"{}{}", false, {}},
      {"[]", false, {}},
      {R"("body")", false, {}},
      {"42", false, {}},
      {"true", false, {}},
      {R"({"body":5})", false, {}},
      {R"({"body":["a"]})", false, {}},
      {R"({"tab_title":{}})", false, {}},
      {R"({"sender_label":false})", false, {}},
      {R"({"version":1.5})", false, {}},
      {R"({"version":1e0})", false, {}},
      {R"({"version":"1"})", false, {}},
      {R"({"version":99999999999999999999})", false, {}},
      {R"({"body":"b",})", false, {}},
      {R"({"body":"b")", false, {}},
      {R"({'body':'b'})", false, {}},
      {"nul", false, {}},
  };
  for (const Row& r : rows) {
    // Starting from junk shows that the decoder resets what the text leaves out: after "{}"
    // neither "junk" nor the 7 may remain.
    SharePayload got{"junk", "junk", "junk", 7};
    EXPECT_EQ(DecodeSharePayload(r.text, &got), r.parses) << "text: " << r.text;
    // A failed parse must leave a default payload as well, so rows that do not parse are never
    // compared with their own want.
    const SharePayload want = r.parses ? r.want : SharePayload{};
    EXPECT_EQ(got.tab_title, want.tab_title) << "text: " << r.text;
    EXPECT_EQ(got.body, want.body) << "text: " << r.text;
    EXPECT_EQ(got.sender_label, want.sender_label) << "text: " << r.text;
    EXPECT_EQ(got.version, want.version) << "text: " << r.text;
  }
}

TEST(SharePayloadTest, DeepNestingUnderAnUnknownKeyIsSkipped) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  SharePayload got;
  EXPECT_TRUE(DecodeSharePayload(R"({"x":)" + deep + R"(,"body":"b"})", &got));
  EXPECT_EQ(got.body, "b");
  // Dropping one '[' leaves 4999 openings for 5000 closings, so a skipped value still has to be
  // well formed.
  EXPECT_FALSE(DecodeSharePayload(R"({"x":)" + deep.substr(1) + "}", &got));
}

// Title and label are each cleaned and cut to 256 characters before they are joined, so a joined
// title may be longer than 256. Whether one is empty is decided after cleaning: a label of just
// U+202A yields no "From". Literals are split after some escapes because \x takes in every hex
// digit that follows, as the d after \x85 would be.
TEST(SharePayloadTest, TitleIsCleanedAndCapped) {
  const std::string a256(256, 'a');
  // 255 ASCII letters and then a two-byte letter: the cap counts characters.
  const std::string e256 = std::string(255, 'e') + "\xC3\xA9";
  struct Row {
    std::string title, label, want;
  } rows[] = {
      {"todo", "laptop", "From laptop \xC2\xB7 todo"},
      {"", "laptop", "From laptop \xC2\xB7 shared note"},
      {"todo", "", "todo"},
      {"", "", "shared note"},
      {" x ", " me ", "From  me  \xC2\xB7  x "},  // blanks are kept
      {a256 + "tail", "", a256},
      {e256 + "tail", "", e256},
      {"", a256 + "b", "From " + a256 + " \xC2\xB7 shared note"},
      // Controls, separators and bidirectional controls go; nothing is left
      // to reorder or break the line the title is shown on.
      {"a\tb\nc\x7F\xC2\x85" "d\xE2\x80\xA8" "e", "", "abcde"},
      {"invoice\xE2\x80\xAE" "fdp.exe", "\xE2\x81\xA6" "bob\xE2\x81\xA9\xE2\x80\x8F",
       "From bob \xC2\xB7 invoicefdp.exe"},
      {"\x01\x02", "\xE2\x80\xAA", "shared note"},
      {"ok\xFF", "", "ok\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xF0\x9F\x93\x9D", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
       "From \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xC2\xB7 caf\xC3\xA9 \xF0\x9F\x93\x9D"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ShareTitle({r.title, "", r.label, 1}), r.want) << r.title << " / " << r.label;
  }
}

}  // namespace
}  // namespace jotwick::share
