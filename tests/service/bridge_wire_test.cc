/*
 * Turns sample workspaces, search results, share links, statuses and file results into JSON text
 * and checks that text by meaning, not by spelling. Each table row pairs the formed text with a
 * json value written by hand, and one loop parses the text and compares the two. Many samples
 * carry the same awkward string, so a field left unescaped shows up as text that does not parse or
 * as a changed value.
 */
#include "service/bridge_wire.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/service/app_fixture.h"

namespace jotwick::service {
namespace {

using nlohmann::json;

// What the page decodes from each form, read back by a JSON reader that is
// not ours: texts that need escapes arrive as they were, empty lists are
// lists, a record passed through stays a record.
TEST(BridgeWire, EveryFormDecodesToWhatItWasGiven) {
  // The last two groups of bytes are U+2028 and U+1F600 in UTF-8. The space after \x01 also ends
  // that hex escape, which would otherwise take in any hex digits that follow it.
  const std::string awkward = "say \"hi\"\\ </script>\n\t\x01 \xE2\x80\xA8 \xF0\x9F\x98\x80";

  core::State none;  // no tab at all, no valid active index
  none.active_index = -1;
  core::State one = testing::MakeState({"A"});
  one.tabs[0].title = awkward;
  one.tabs[0].body = "";

  WorkspaceService::FindResult nothing;
  WorkspaceService::FindResult superseded;
  superseded.superseded = true;
  WorkspaceService::FindResult mixed;
  WorkspaceService::Found in_title;
  in_title.id = "t1";
  in_title.title = awkward;
  in_title.in_title = true;  // an empty query marks nothing
  WorkspaceService::Found in_text;
  in_text.id = "t2";
  in_text.title = "B";
  in_text.line = 0;
  // Filled by position: the row for this result expects from 1, to 3, column 4 and length 2, so
  // the column passes through unshifted, unlike the line.
  in_text.snippet = {awkward, 1, 3, 4, 2};
  mixed.found = {in_title, in_text};

  share::LinkAnnouncement bad;
  bad.error = "share: link: unknown field \"" + awkward + "\"";
  // With only a code set, the code is all that is sent. Once via is set, plain goes along as well,
  // even when it is false.
  share::LinkAnnouncement ours;
  ours.code = "7-a-b";
  share::LinkAnnouncement theirs;
  theirs.code = "7-a-b";
  theirs.via = "[::1]:4000";
  theirs.plain = false;

  const struct {
    const char* name;
    std::string formed;
    // A braced list made up of pairs that start with a string becomes an object, so lists are
    // spelled json::array to stay arrays.
    json want;
  } rows[] = {
      {"an empty workspace", WorkspaceJson(none),
       {{"tabs", json::array()}, {"active_id", ""}, {"active_index", -1}, {"version", 0}}},
      {"a title that needs escapes", WorkspaceJson(one),
       {{"tabs",
         json::array({{{"id", "id-A"}, {"title", awkward}, {"cursor_line", 0}, {"bytes", 0}, {"blank", true}}})},
        {"active_id", "id-A"},
        {"active_index", 0},
        {"version", 1}}},
      {"no result", FoundJson(nothing), {{"superseded", false}, {"found", json::array()}}},
      {"a superseded search", FoundJson(superseded), {{"superseded", true}, {"found", json::array()}}},
      {"a title without marks and a line",
       FoundJson(mixed),
       {{"superseded", false},
        {"found",
         json::array({{{"id", "t1"}, {"title", awkward}, {"marks", json::array()}},
                      {{"id", "t2"}, {"title", "B"}, {"line", 1}, {"column", 4}, {"length", 2},
                       {"snippet", awkward}, {"from", 1}, {"to", 3}}})}}},
      {"a received tab", ReceivedJson("id-7", awkward), {{"title", awkward}, {"id", "id-7"}}},
      {"a guest's start", LiveStartJson("id-7", share::LiveRole::kGuest, awkward, "\r\n"),
       {{"id", "id-7"}, {"role", "guest"}, {"peer", awkward}, {"eol", "\r\n"}}},
      {"a host's start", LiveStartJson("id-7", share::LiveRole::kHost, "", ""),
       {{"id", "id-7"}, {"role", "host"}, {"peer", ""}, {"eol", ""}}},
      {"a record passed through", LiveRecordJson("id-7", R"({"t":"cursor","anchor":1,"head":[2]})"),
       {{"id", "id-7"}, {"record", {{"t", "cursor"}, {"anchor", 1}, {"head", json::array({2})}}}}},
      {"an end before the tab existed", LiveEndJson("", "too_many_bytes"), {{"id", ""}, {"why", "too_many_bytes"}}},
      {"a link that cannot be used", LinkJson(bad), {{"error", bad.error}}},
      {"a link to our server", LinkJson(ours), {{"code", "7-a-b"}}},
      {"a link to another server", LinkJson(theirs), {{"code", "7-a-b"}, {"via", "[::1]:4000"}, {"plain", false}}},
      {"no link", OrNull(std::optional<share::LinkAnnouncement>(), LinkJson), nullptr},
      {"writes that fail", WriteStatusJson(Status::Error(awkward)), {{"code", "not_saved"}, {"message", awkward}}},
      {"writes that work", WriteStatusJson(Status()), {{"code", "saved"}}},
      {"a notice", StartupNoticeJson({awkward, "/home/\"q\"/state.json.corrupt-1"}),
       {{"message", awkward}, {"keptPath", "/home/\"q\"/state.json.corrupt-1"}}},
      {"a file opened", OpenFileJson(Result<std::string>(awkward)), {{"error", ""}, {"content", awkward}}},
      {"a file refused", OpenFileJson(Status::Error(awkward)), {{"error", awkward}, {"content", ""}}},
      {"a file written", FileOutcomeJson(Status()), ""},
      {"a file not written", FileOutcomeJson(Status::Error(awkward)), awkward},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // With exceptions off, broken text gives a discarded value, and the next check can then print
    // the text that failed.
    const json got = json::parse(r.formed, nullptr, /*allow_exceptions=*/false);
    ASSERT_FALSE(got.is_discarded()) << r.formed;
    // Compares parsed values, so the order of members and the spacing do not matter here.
    EXPECT_EQ(got, r.want) << r.formed;
  }
}

}  // namespace
}  // namespace jotwick::service
