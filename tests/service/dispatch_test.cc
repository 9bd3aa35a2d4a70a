/*
 * Calls service methods by name with a JSON argument list and checks both the answer and what the
 * call leaves behind. One table holds calls that must be refused and leave the app's state as it
 * was; another holds calls that succeed and build on one another, so its rows depend on their
 * order. A further test pins the exact text of the workspace JSON. The last one makes each edit
 * twice, as changes and as whole text, on separate services, and compares the state files written
 * at shutdown.
 */
#include "service/dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json_write.h"
#include "core/state_json.h"
#include "service/bridge_wire.h"
#include "tests/service/app_fixture.h"

namespace jotwick::service {
namespace {

using testing::MakeState;
using testing::ReadFile;
using testing::WriteFile;

class DispatchTest : public testing::AppFixture {};

// The rows share one app and are compared with a snapshot taken before the first of them, so a
// change that slips through in one row also fails the rows after it.
TEST_F(DispatchTest, BadCallsAreRefusedAndChangeNothing) {
  core::State s = MakeState({"A", "B"});
  // The path is set but the test creates no such file, so finding it at the end would mean a
  // refused save had written. Tab B gets no path, which the row asking for Save As relies on.
  s.tabs[0].file_path = dir_ / "a.txt";
  // By units, a is at 0, the face covers 1 and 2, and b is at 3. Offset 2 falls inside the face,
  // so inserting at 2 or deleting from 1 to 2 is refused as splitting a character.
  s.tabs[1].body = "a\U0001F600b\r\nc";  // 7 UTF-16 units: the face counts two
  Start(s);
  const std::string before = Dispatch(*app_, "GetState", "[]").json;
  // The length rows can be worked out by hand: inserting "x" into 9 units with nothing removed
  // gives 10, so a claimed 9 is stale; inserting a face gives 11, so a claimed 10 is stale too. In
  // the overlap row, the second change starts at 1, before the first one ends at 2.
  const struct {
    std::string method, args, error;
    // Rows that leave this out expect "bridge", the code for an unknown method or arguments of the
    // wrong shape. Well-formed calls that fail later name their own code, such as "no_tab" or
    // "stale".
    std::string code = "bridge";
  } rows[] = {
      {"Nope", "[]", "bridge: unknown method \"Nope\""},
      {"getstate", "[]", "bridge: unknown method \"getstate\""},
      {"startup", "[]", "bridge: unknown method \"startup\""},
      {"shutdown", "[]", "bridge: unknown method \"shutdown\""},
      {"SaveTab", "[0, \"x\"]", "bridge: SaveTab: takes 3 arguments (index, body, cursorLine)"},
      {"SaveTab", "[0, \"x\", 1, 2]",
       "bridge: SaveTab: takes 3 arguments (index, body, cursorLine)"},
      {"GetState", "[1]", "bridge: GetState: takes 0 arguments ()"},
      {"ReopenTab", "[0]", "bridge: ReopenTab: takes 0 arguments ()"},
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
      // The page's methods: a tab that is gone, a file that cannot be used.
      {"SaveTabEdits", "[\"gone\", 9, [], 9, 0]", "no tab with id \"gone\"", "no_tab"},
      {"TabText", "[\"gone\"]", "no tab with id \"gone\"", "no_tab"},
      {"SaveTabText", "[\"gone\", \"x\", 0]", "no tab with id \"gone\"", "no_tab"},
      {"CloseTabById", "[\"gone\"]", "no tab with id \"gone\"", "no_tab"},
      {"ActivateTab", "[\"id-a\"]", "no tab with id \"id-a\"", "no_tab"},
      {"RenameTabById", "[\"gone\", \"x\"]", "no tab with id \"gone\"", "no_tab"},
      {"MoveTab", "[\"gone\", 0]", "no tab with id \"gone\"", "no_tab"},
      {"MoveTab", "[\"id-A\", \"0\"]", "bridge: MoveTab: argument 2 must be an integer"},
      {"SaveTabAs", "[\"gone\", \"" + dir_ / "written.txt" + "\"]", "no tab with id \"gone\"", "no_tab"},
      {"SaveTabToFile", "[\"id-B\"]", "no file path set \xE2\x80\x94 use Save As first", "refused"},
      {"OpenFileInTab", "[\"id-A\", \"" + dir_ / "missing" + "\"]",
       "open: open " + dir_ / "missing" + ": no such file or directory", "io"},
      {"SaveTabText", "[0, \"x\", 0]", "bridge: SaveTabText: argument 1 must be a string"},
      // Changes that do not fit the stored text ("body of A", 9 units).
      {"SaveTabEdits", "[\"id-A\", 8, [], 8, 0]", "save: the stored text has 9 units, not 8", "stale"},
      {"SaveTabEdits", "[\"id-A\", 10, [[10, 10, \"x\"]], 11, 0]",
       "save: the stored text has 9 units, not 10", "stale"},
      {"SaveTabEdits", "[\"id-A\", 9, [[-1, 0, \"\"]], 8, 0]", "save: change 1 starts before the text", "stale"},
      {"SaveTabEdits", "[\"id-A\", 9, [[3, 2, \"\"]], 10, 0]", "save: change 1 ends before it starts", "stale"},
      {"SaveTabEdits", "[\"id-A\", 9, [[9, 10, \"\"]], 8, 0]",
       "save: change 1 reaches past the end of the text", "stale"},
      {"SaveTabEdits", "[\"id-A\", 9, [[0, 2, \"\"], [1, 3, \"\"]], 5, 0]",
       "save: change 2 overlaps or precedes the change before it", "stale"},
      {"SaveTabEdits", "[\"id-A\", 9, [[3, 3, \"x\"], [1, 1, \"y\"]], 11, 0]",
       "save: change 2 overlaps or precedes the change before it", "stale"},
      {"SaveTabEdits", "[\"id-A\", 9, [[0, 0, \"x\"]], 9, 0]",
       "save: the changes make a text of 10 units, not 9", "stale"},
      {"SaveTabEdits", "[\"id-A\", 9, [[0, 0, \"\\ud83d\\ude00\"]], 10, 0]",
       "save: the changes make a text of 11 units, not 10", "stale"},
      {"SaveTabEdits", "[\"id-B\", 7, [[2, 2, \"x\"]], 8, 0]", "save: change 1 splits a character", "stale"},
      {"SaveTabEdits", "[\"id-B\", 7, [[1, 2, \"\"]], 6, 0]", "save: change 1 splits a character", "stale"},
      {"SaveTabEdits", "[\"id-A\", -1, [], -1, 0]", "save: text lengths out of range", "stale"},
      {"SaveTabEdits", "[\"id-A\", 9007199254740993, [], 9007199254740993, 0]",
       "save: text lengths out of range", "stale"},
      // Arguments that are not changes at all.
      {"SaveTabEdits", "[\"id-A\", 9, \"x\", 9, 0]",
       "bridge: SaveTabEdits: argument 3 must be an array of [from, to, insert] changes"},
      {"SaveTabEdits", "[\"id-A\", 9, [0, 0, \"x\"], 10, 0]",
       "bridge: SaveTabEdits: argument 3 must be an array of [from, to, insert] changes"},
      {"SaveTabEdits", "[\"id-A\", 9, [[0, 0]], 9, 0]",
       "bridge: SaveTabEdits: argument 3 must be an array of [from, to, insert] changes"},
      {"SaveTabEdits", "[\"id-A\", 9, [[0, 0, \"x\", 1]], 10, 0]",
       "bridge: SaveTabEdits: argument 3 must be an array of [from, to, insert] changes"},
      {"SaveTabEdits", "[\"id-A\", 9, [[0, \"0\", \"x\"]], 10, 0]",
       "bridge: SaveTabEdits: argument 3 must be an array of [from, to, insert] changes"},
      {"SaveTabEdits", "[\"id-A\", 9, [[0, 0.5, \"x\"]], 10, 0]",
       "bridge: SaveTabEdits: argument 3 must be an array of [from, to, insert] changes"},
      {"SaveTabEdits", "[\"id-A\", 9, [[0, 0, null]], 10, 0]",
       "bridge: SaveTabEdits: argument 3 must be an array of [from, to, insert] changes"},
      {"SaveTabEdits", "[\"id-A\", 9, [[0, 0, \"\\ud800\"]], 10, 0]",
       "bridge: SaveTabEdits: argument 3 holds an insert that is not a string of valid UTF-8"},
      {"SaveTabEdits", "[\"id-A\", 9, [[0, 0, \"x\"]], 10]",
       "bridge: SaveTabEdits: takes 5 arguments (id, baseLength, changes, newLength, "
       "cursorLine)"},
      {"SaveTabEdits", "[\"id-A\", 9, [], 9, \"0\"]",
       "bridge: SaveTabEdits: argument 5 must be an integer"},
  };
  for (const auto& r : rows) {
    // Only the refused call runs inside the count; the GetState call that checks the state comes
    // after it and cannot affect the number.
    const size_t n = CountHandOvers([&] {
      const shell::CallResult got = Dispatch(*app_, r.method, r.args);
      EXPECT_FALSE(got.ok) << r.method << r.args;
      EXPECT_EQ(got.error, r.error) << r.method << r.args;
      EXPECT_EQ(got.code, r.code) << r.method << r.args;
    });
    EXPECT_EQ(n, 0u) << r.method << r.args;
    // Compares the whole encoded state, so a change to a tab the call did not name is caught as
    // well.
    EXPECT_EQ(Dispatch(*app_, "GetState", "[]").json, before) << r.method << r.args;
  }
  // SaveFileAs with an argument missing and SaveTabAs with an unknown id both name this file, and
  // neither may create it.
  EXPECT_FALSE(testing::Exists(dir_ / "written.txt"));
  EXPECT_FALSE(testing::Exists(dir_ / "a.txt"));
}

// The rows are one long session: tabs made, saved, closed and moved by earlier rows are what later
// rows act on. Adding, dropping or moving a row can change what the rows after it and the checks
// at the end should expect.
TEST_F(DispatchTest, AnswersInJson) {
  Start(MakeState({"A", "B"}));
  const std::string p = dir_ / "in.txt";
  WriteFile(p, "x<\xe9\n");
  // Adding quotes by hand gives a valid JSON string only while the path holds nothing that JSON
  // must escape.
  const std::string pq = "\"" + p + "\"";
  const struct {
    std::string method, args;
    // "=workspace" likewise stands for the workspace JSON after the call. Both show that the
    // answer agrees with the service, not that the change was the right one; the checks after the
    // loop cover that.
    std::string want;  // "=state" for the compact state after the call
  } rows[] = {
      {"GetState", "[]", "=state"},
      {"SaveTab", "[0, \"new \\u00e9\", -3]", "null"},
      {"SetActiveTab", "[1]", "=state"},
      {"RenameTab", "[1, \"\"]", "=state"},
      {"NewTab", "[ ]", "=state"},
      {"SaveTab", "[2, \"third\", 0]", "null"},
      {"CloseTab", "[2]", "=state"},
      {"ReopenTab", "[]", "=workspace"},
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
      {"Workspace", "[]", "=workspace"},
      {"TabText", "[\"id-A\"]", "\"out\""},
      {"SaveTabText", "[\"id-B\", \"typed\", 2]", "null"},
      {"SaveTabEdits", "[\"id-B\", 5, [[5, 5, \"!\"]], 6, 2]", "null"},
      {"AddTab", "[]", "=workspace"},
      {"ActivateTab", "[\"id-A\"]", "=workspace"},
      {"MoveTab", "[\"id-A\", 1]", "=workspace"},
      {"MoveTab", "[\"id-A\", 0]", "=workspace"},
      {"RenameTabById", "[\"id-A\", \"  \"]", "=workspace"},
      {"CloseTabById", "[\"id-A\"]", "=workspace"},
      {"ReopenTab", "[]", "=workspace"},
      {"SaveTabAs", "[\"id-B\", " + pq + "]", "=workspace"},
      {"SaveTabToFile", "[\"id-B\"]", "=workspace"},
      {"ForgetClosedTabs", "[]", "null"},
      {"FindInTabs", "[\"TYPED\"]",
       "{\"superseded\":false,\"found\":[{\"id\":\"id-B\",\"title\":\"in.txt\",\"line\":1,\"column\":0,"
       "\"length\":5,\"snippet\":\"typed!\",\"from\":0,\"to\":5}]}"},
      {"Settings", "[]", "{\"editorZoom\":100,\"zoomSteps\":[50,67,75,80,90,100,110,125,150,175,200,250,300]}"},
      {"SetEditorZoom", "[130]", "{\"editorZoom\":125,\"zoomSteps\":[50,67,75,80,90,100,110,125,150,175,200,250,300]}"},
      {"TakeShareLink", "[]", "null"},
      {"TakeStartupNotice", "[]", "null"},
  };
  for (const auto& r : rows) {
    const shell::CallResult got = Dispatch(*app_, r.method, r.args);
    // Stops at the first refused call, since later rows would run on a state they do not expect.
    // SaveCurrentFile without a path still counts as ok here: its complaint is the JSON string it
    // returns, whereas SaveTabToFile in the test above fails with "refused".
    ASSERT_TRUE(got.ok) << r.method << ": " << got.error;
    if (r.want == "=state") {
      EXPECT_EQ(got.json, core::EncodeState(app_->workspace().GetState(), core::Layout::kCompact)) << r.method;
    } else if (r.want == "=workspace") {
      EXPECT_EQ(got.json, WorkspaceJson(app_->workspace().GetState())) << r.method;
    } else {
      // These answers are compared as text, so member order and escapes count. SetEditorZoom shows
      // a value being adjusted: 130 is not among the steps and comes back as 125.
      EXPECT_EQ(got.json, r.want) << r.method << r.args;
    }
  }
  const core::State s = app_->workspace().GetState();
  // A and B from the start, the tab from NewTab and the one from AddTab; each closed tab was
  // reopened. Stops here on a mismatch, because the lines below index into the list.
  ASSERT_EQ(s.tabs.size(), 4u);
  EXPECT_EQ(s.tabs[2].body, "third");  // closed, then reopened
  EXPECT_EQ(s.tabs[0].body, "out");
  // Set by the first SaveTab row; a negative line is kept as given and survives the file save, the
  // moves, the closing and the reopening.
  EXPECT_EQ(s.tabs[0].cursor_line, -3);
  EXPECT_EQ(s.tabs[0].title, "  ");  // renamed with blanks, which stay, then reopened
  // The rows give this tab an empty title early on; it ends up with the name of the file that
  // SaveTabAs wrote.
  EXPECT_EQ(s.tabs[1].title, "in.txt");
  EXPECT_EQ(s.tabs[1].body, "typed!");
  EXPECT_EQ(s.tabs[1].cursor_line, 2);
  EXPECT_EQ(s.tabs[1].file_path, p);
  EXPECT_FALSE(s.tabs[1].file_is_dirty);
  // Tab A was saved to the same path earlier with "out", so this also shows that the later save of
  // tab B replaced the contents.
  EXPECT_EQ(ReadFile(p), "typed!");
}

// The workspace as the page gets it: every tab without its text, with its
// size and whether it is blank; absent members as in the state file.
TEST(WorkspaceJson, HoldsNoText) {
  core::State s = MakeState({"A", "B"}, 1);
  // Only blanks and a line end: the tab counts as blank although its size is 3 bytes, so blank
  // does not mean empty.
  s.tabs[0].body = " \n ";
  // The size counts stored bytes, 3 for the tag and 1 for the byte that is not valid UTF-8, giving
  // 4.
  s.tabs[1].body = "<b>\xe9";
  s.tabs[1].file_path = "/x/\"b\".txt";
  s.tabs[1].file_is_dirty = true;
  s.tabs[1].cursor_line = -2;
  s.version = 7;
  // Compared as exact text, so member order matters. Tab A has no path and no unsaved mark, and
  // both members are left out for it rather than sent as empty or false.
  EXPECT_EQ(WorkspaceJson(s),
            "{\"tabs\":[{\"id\":\"id-A\",\"title\":\"A\",\"cursor_line\":0,\"bytes\":3,\"blank\":true},"
            "{\"id\":\"id-B\",\"title\":\"B\",\"cursor_line\":-2,\"file_path\":\"/x/\\\"b\\\".txt\","
            "\"file_is_dirty\":true,\"bytes\":4,\"blank\":false}],\"active_id\":\"id-B\","
            "\"active_index\":1,\"version\":7}");
}

// A save by changes leaves the state file byte for byte as a whole-text save
// of the page's edited text would: same text, cursor line, update time and
// unsaved mark. The lengths are counted by hand, in UTF-16 units.
TEST_F(DispatchTest, SaveTabEditsWritesWhatSaveTabTextWould) {
  // Large enough to try an edit far from both ends: unit 100000 of 200000 is replaced, so the
  // length stays the same.
  const std::string long_line(200000, 'x');
  const struct {
    const char* name;
    std::string base;
    // Offsets refer to the text before any change. In "abcdef", replacing 0 to 1 with X, removing
    // 2 to 4 and inserting YZ at 6 gives XbefYZ; no offset shifts because of an earlier change.
    std::string changes;  // JSON
    // Counted in UTF-16 units, not bytes: "a", a face and "b" make 4.
    int64_t base_length, new_length;
    std::string want;
    bool bound;
    // Only a tab bound to a file whose text really changes is marked unsaved. Replacing b with b
    // in "abc" is a change in form only and must leave the mark off.
    bool want_dirty;
  } rows[] = {
      {"a key typed at the end", "hello", "[[5, 5, \"!\"]]", 5, 6, "hello!", false, false},
      {"after a face", "a\U0001F600b", "[[3, 3, \"x\"]]", 4, 5, "a\U0001F600xb", false, false},
      {"the face replaced", "a\U0001F600b", "[[1, 3, \"\u00e9\"]]", 4, 3, "a\u00e9b", false,
       false},
      {"line ends of every kind kept", "l1\r\nl2\rl3\u2028l4", "[[4, 4, \"X\"]]", 12, 13,
       "l1\r\nXl2\rl3\u2028l4", false, false},
      {"NUL and tab", std::string("a\0b\tc", 5), "[[1, 2, \"\"], [5, 5, \"\\u0000\"]]", 5, 5,
       std::string("ab\tc\0", 5), false, false},
      {"several changes", "abcdef", "[[0, 1, \"X\"], [2, 4, \"\"], [6, 6, \"YZ\"]]", 6, 6,
       "XbefYZ", false, false},
      {"an insert next to a replacement", "abc", "[[1, 1, \"x\"], [1, 2, \"y\"]]", 3, 4, "axyc",
       false, false},
      {"inserts with line ends and faces", "ab", "[[1, 1, \"\\r\\n\\ud83d\\ude00\\r\"]]", 2, 7,
       "a\r\n\U0001F600\rb", false, false},
      {"cursor only", "abc", "[]", 3, 3, "abc", false, false},
      {"everything deleted", "abc", "[[0, 3, \"\"]]", 3, 0, "", false, false},
      {"into an empty tab", "", "[[0, 0, \"new\"]]", 0, 3, "new", false, false},
      {"inside a long line", long_line, "[[100000, 100001, \"y\"]]", 200000, 200000,
       long_line.substr(0, 100000) + "y" + long_line.substr(100001), false, false},
      {"bound tab, text changed", "abc", "[[3, 3, \"d\"]]", 3, 4, "abcd", true, true},
      {"bound tab, same text", "abc", "[[1, 2, \"b\"]]", 3, 3, "abc", true, false},
  };
  const Time fixed = Time::FromUnixNano(1'750'000'000'123'456'789, 7200);
  // Runs `method` with `args` on a fresh service holding `s`, and returns
  // the state file it writes on shutdown.
  auto state_file_after = [&](const core::State& s, const std::string& method,
                              const std::string& args) {
    Make(&s);
    // Both runs of a row must stamp the same update time, or their state files would differ for
    // that reason alone. The clock is set before Startup so that it is in place from then on.
    app_->workspace().SetClockForTesting([&] { return fixed; });
    app_->Startup(nullptr);
    const shell::CallResult r = Dispatch(*app_, method, args);
    EXPECT_TRUE(r.ok) << method << ": " << r.error;
    EXPECT_EQ(r.json, "null") << method;
    // Shut down first, then destroy, then read: the file is looked at only once the service that
    // writes it is gone, and the next run starts with a new one.
    app_->Shutdown();
    app_.reset();
    return testing::ReadFile(StateFile());
  };
  for (const auto& r : rows) {
    core::State s = MakeState({"A", "B"});
    s.tabs[1].body = r.base;
    if (r.bound) s.tabs[1].file_path = dir_ / "b.txt";
    // For the first row the arguments read ["id-B", 5, [[5, 5, "!"]], 6, 4]: old length, changes,
    // new length, cursor line.
    const std::string by_changes = state_file_after(
        s, "SaveTabEdits",
        "[\"id-B\", " + std::to_string(r.base_length) + ", " + r.changes + ", " +
            std::to_string(r.new_length) + ", 4]");
    std::string whole = "[\"id-B\", ";
    // The expected text can hold NUL, tabs and line ends, which must be escaped to stand inside a
    // JSON string.
    base::AppendJsonString(r.want, &whole);
    whole += ", 4]";
    const std::string by_text = state_file_after(s, "SaveTabText", whole);
    // Equal files alone could both be wrong in the same way, so the checks below also compare the
    // decoded state with the values written by hand.
    EXPECT_EQ(by_changes, by_text) << r.name;
    core::State got;
    ASSERT_TRUE(core::DecodeState(by_changes, &got).ok()) << r.name;
    EXPECT_EQ(got.tabs[1].body, r.want) << r.name;
    EXPECT_EQ(got.tabs[1].cursor_line, 4) << r.name;
    EXPECT_EQ(got.tabs[1].updated_at, fixed) << r.name;
    EXPECT_EQ(got.tabs[1].file_is_dirty, r.want_dirty) << r.name;
    // The edit named only tab B, so tab A must come back from the file equal to what went in.
    EXPECT_EQ(got.tabs[0], s.tabs[0]) << r.name;
  }
}

}  // namespace
}  // namespace jotwick::service
