/*
 * Calls the bridge's Dispatch with a method name and its arguments as JSON text, and pins both
 * what it refuses and what it answers. One test feeds malformed calls and expects an exact error,
 * no hand-over, an unchanged state and no file written. The other runs a script of good calls in
 * order against one app, so later rows see what earlier rows did to the tabs and to the file on
 * disk.
 */
#include "gui/dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "core/state_json.h"
#include "tests/app/app_fixture.h"

namespace jotwick::gui {
namespace {

using testing::MakeState;
using testing::ReadAll;
using testing::WriteAll;

class DispatchTest : public testing::AppFixture {};

TEST_F(DispatchTest, BadCallsAreRefusedAndChangeNothing) {
  core::State s = MakeState({"A", "B"});
  // Tab 0 gets a path so that the refused SaveCurrentFile row has a real target; without it, the
  // check that a.txt is absent would prove little.
  s.tabs[0].file_path = dir_ / "a.txt";
  Start(s);
  const std::string before = Dispatch(*app_, "GetState", "[]").json;
  // The integer rows sit on edges: 9223372036854775808 is 2^63, one more than a signed 64-bit
  // integer holds, and 1e0 equals one yet is refused for how it is written.
  const struct {
    std::string method, args, error;
  } rows[] = {
      {"Nope", "[]", "bridge: unknown method \"Nope\""},
      {"getstate", "[]", "bridge: unknown method \"getstate\""},
      {"startup", "[]", "bridge: unknown method \"startup\""},
      {"shutdown", "[]", "bridge: unknown method \"shutdown\""},
      {"SaveTab", "[0, \"x\"]", "bridge: SaveTab: takes 3 arguments (index, body, cursorLine)"},
      {"SaveTab", "[0, \"x\", 1, 2]",
       "bridge: SaveTab: takes 3 arguments (index, body, cursorLine)"},
      {"GetState", "[1]", "bridge: GetState: takes 0 arguments ()"},
      {"CloseTab", "[]", "bridge: CloseTab: takes 1 argument (index)"},
      {"CloseTab", "[1.5]", "bridge: CloseTab: argument 1 must be an integer in 64-bit range"},
      {"CloseTab", "[1e0]", "bridge: CloseTab: argument 1 must be an integer in 64-bit range"},
      {"CloseTab", "[9223372036854775808]",
       "bridge: CloseTab: argument 1 must be an integer in 64-bit range"},
      {"CloseTab", "[\"0\"]", "bridge: CloseTab: argument 1 must be an integer"},
      {"CloseTab", "[null]", "bridge: CloseTab: argument 1 must be an integer"},
      {"CloseTab", "[true]", "bridge: CloseTab: argument 1 must be an integer"},
      {"RenameTab", "[0, 5]", "bridge: RenameTab: argument 2 must be a string"},
      {"RenameTab", "[0, \"bad \xff byte\"]",
       "bridge: RenameTab: argument 2 must be a string of valid UTF-8"},
      {"RenameTab", "[0, \"lone \\ud800\"]",
       "bridge: RenameTab: argument 2 must be a string of valid UTF-8"},
      {"SaveTab", "[0, \"x\", 1", "bridge: SaveTab: arguments are not valid JSON"},
      {"SaveTab", "[0, \"x\", 1] [", "bridge: SaveTab: arguments are not valid JSON"},
      {"NewTab", "{}", "bridge: NewTab: arguments must be a JSON array"},
      {"NewTab", "", "bridge: NewTab: arguments must be a JSON array"},
      {"SaveFileAs", "[0, \"" + dir_ / "written.txt" + "\"]",
       "bridge: SaveFileAs: takes 3 arguments (index, path, text)"},
      {"SaveCurrentFile", "[0, [\"x\"]]", "bridge: SaveCurrentFile: argument 2 must be a string"},
  };
  for (const auto& r : rows) {
    // Counting hand-overs catches a call that changes no tab but still hands the workspace over,
    // which the state comparison below would miss.
    const size_t n = CountHandOvers([&] {
      const shell::CallResult got = Dispatch(*app_, r.method, r.args);
      EXPECT_FALSE(got.ok) << r.method << r.args;
      EXPECT_EQ(got.error, r.error) << r.method << r.args;
    });
    EXPECT_EQ(n, 0u) << r.method << r.args;
    EXPECT_EQ(Dispatch(*app_, "GetState", "[]").json, before) << r.method << r.args;
  }
  // Only the SaveFileAs row with two arguments names this path, so the file would exist only if
  // the call had run despite its wrong argument count.
  EXPECT_FALSE(testing::Exists(dir_ / "written.txt"));
  EXPECT_FALSE(testing::Exists(dir_ / "a.txt"));
}

TEST_F(DispatchTest, AnswersInJson) {
  Start(MakeState({"A", "B"}));
  const std::string p = dir_ / "in.txt";
  WriteAll(p, "x<\xe9\n");
  const std::string pq = "\"" + p + "\"";
  const struct {
    std::string method, args;
    std::string want;  // "=state" for the compact state after the call
  } rows[] = {
      {"GetState", "[]", "=state"},
      {"SaveTab", "[0, \"new \\u00e9\", -3]", "null"},
      {"SetActiveTab", "[1]", "=state"},
      {"RenameTab", "[1, \"\"]", "=state"},
      {"NewTab", "[ ]", "=state"},
      {"CloseTab", "[2]", "=state"},
      {"GetStorageDir", "[]", "\"" + StateDir() + "\""},
      {"GetLastError", "[]", "\"\""},
      {"GetTabFilePath", "[0]", "\"\""},
      {"OpenFile", "[" + pq + "]", "{\"error\":\"\",\"content\":\"x\\u003c\\ufffd\\n\"}"},
      {"OpenFile", "[\"" + dir_ / "missing" + "\"]",
       "{\"error\":\"open: open " + dir_ / "missing" +
           ": no such file or directory\",\"content\":\"\"}"},
      {"SaveFileAs", "[0, " + pq + ", \"out\"]", "\"\""},
      {"GetTabFilePath", "[0]", pq},
      {"SaveCurrentFile", "[1, \"x\"]", "\"no file path set — use Save As first\""},
      {"BindFile", "[\"id-B\", " + pq + ", \"opened\"]", "\"\""},
      {"TakeShareLink", "[]", "null"},
  };
  for (const auto& r : rows) {
    const shell::CallResult got = Dispatch(*app_, r.method, r.args);
    // Stops at the first refused row, since later rows build on earlier ones. A missing file or an
    // unset path still counts as ok here: the error text travels inside the JSON answer.
    ASSERT_TRUE(got.ok) << r.method << ": " << got.error;
    if (r.want == "=state") {
      EXPECT_EQ(got.json, core::EncodeState(app_->GetState(), core::Layout::kCompact)) << r.method;
    } else {
      EXPECT_EQ(got.json, r.want) << r.method << r.args;
    }
  }
  const core::State s = app_->GetState();
  EXPECT_EQ(s.tabs[0].body, "out");
  EXPECT_EQ(s.tabs[0].cursor_line, -3);
  // The empty name given to index 1 became a numbered title; the tab added by NewTab was closed
  // again at index 2.
  EXPECT_EQ(s.tabs[1].title, "tab 2");
  EXPECT_EQ(s.tabs[1].body, "opened");
  EXPECT_EQ(s.tabs[1].file_path, p);
  // BindFile gave tab 1 this path and the body "opened" but left the file alone, so it still holds
  // what SaveFileAs wrote.
  EXPECT_EQ(ReadAll(p), "out");
}

}  // namespace
}  // namespace jotwick::gui
