#include "service/app.h"

#include <gtest/gtest.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/path.h"
#include "core/state_json.h"
#include "service/bridge_wire.h"
#include "service/dispatch.h"
#include "store/journal.h"
#include "tests/service/app_fixture.h"
#include "tests/util/wait.h"

namespace jotwick::service {
namespace {

using core::State;
using testing::Exists;
using testing::FilesStartingWith;
using testing::MakeState;
using testing::ModeOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Strings = std::vector<std::string>;

class AppTest : public testing::AppFixture {};

TEST_F(AppTest, CloseTabKeepsTheActiveTab) {
  const struct {
    int64_t active, close;
    Strings want;
    int64_t want_active;
  } rows[] = {
      {2, 0, {"B", "C", "D"}, 1},  // left of the active tab: the same tab stays active
      {3, 0, {"B", "C", "D"}, 2},
      {2, 3, {"A", "B", "C"}, 2},  // right of the active tab
      {2, 2, {"A", "B", "D"}, 2},  // the active tab: its right-hand neighbour
      {3, 3, {"A", "B", "C"}, 2},  // the active, last tab: its left-hand neighbour
      {0, 1, {"A", "C", "D"}, 0},
      {1, 0, {"B", "C", "D"}, 0},
  };
  for (const auto& r : rows) {
    Start(MakeState({"A", "B", "C", "D"}, r.active));
    State got = app_->workspace().CloseTab(r.close);
    EXPECT_EQ(Titles(got), r.want) << "active " << r.active << " close " << r.close;
    EXPECT_EQ(got.active_index, r.want_active) << "active " << r.active << " close " << r.close;
    EXPECT_EQ(app_->workspace().GetState(), got);
    app_->Shutdown();
    app_.reset();
  }
}

TEST_F(AppTest, IndexOutsideTheListChangesNothing) {
  Start(MakeState({"A", "B"}, 1));
  ASSERT_TRUE(app_->workspace().SaveFileAs(0, dir_ / "bound.txt", "body of A").ok());
  const State before = app_->workspace().GetState();
  for (int64_t i : {int64_t{-1}, int64_t{2}, INT64_MAX, INT64_MIN}) {
    const size_t n = CountHandOvers([&] {
      app_->workspace().SaveTab(i, "x", 5);
      EXPECT_EQ(app_->workspace().CloseTab(i), before) << i;
      EXPECT_EQ(app_->workspace().SetActiveTab(i), before) << i;
      EXPECT_EQ(app_->workspace().RenameTab(i, "x"), before) << i;
      EXPECT_EQ(app_->workspace().GetTabFilePath(i), "") << i;
    });
    EXPECT_EQ(n, 0u) << "index " << i;
    EXPECT_EQ(app_->workspace().GetState(), before) << i;
  }
  EXPECT_EQ(app_->workspace().GetTabFilePath(0), dir_ / "bound.txt");
}

TEST_F(AppTest, EveryValidCommandHandsOverOnce) {
  Start(MakeState({"A", "B", "C"}, 0));
  const struct {
    const char* name;
    std::function<void()> call;
  } rows[] = {
      {"SaveTab", [&] { app_->workspace().SaveTab(1, "new", 2); }},
      {"NewTab", [&] { app_->workspace().NewTab(); }},
      {"CloseTab", [&] { app_->workspace().CloseTab(1); }},
      {"ReopenTab", [&] { app_->workspace().ReopenTab(); }},
      {"SetActiveTab to the active one", [&] { app_->workspace().SetActiveTab(app_->workspace().GetState().active_index); }},
      {"RenameTab", [&] { app_->workspace().RenameTab(0, "r"); }},
      {"GetState", nullptr},
  };
  for (const auto& r : rows) {
    const size_t n = CountHandOvers([&] { r.call ? r.call() : (void)app_->workspace().GetState(); });
    EXPECT_EQ(n, r.call ? 1u : 0u) << r.name;
  }
}

TEST_F(AppTest, NewTabTitleFollowsTheListLength) {
  Start(MakeState({"tab 1"}));
  app_->workspace().NewTab();
  app_->workspace().NewTab();
  app_->workspace().CloseTab(0);
  const State s = app_->workspace().NewTab();
  EXPECT_EQ(Titles(s), (Strings{"tab 2", "tab 3", "tab 3"}));
  EXPECT_EQ(s.active_index, 2);
  const core::Tab& t = s.tabs[2];
  EXPECT_TRUE(t.body.empty());
  EXPECT_EQ(t.cursor_line, 0);
  EXPECT_EQ(t.created_at, t.updated_at);
  EXPECT_EQ(t.id.size(), 16u);
}

TEST_F(AppTest, RenameTab) {
  const struct {
    int64_t index;
    std::string title, want;
  } rows[] = {{4, "", "tab 5"}, {0, "  ", "  "}, {2, "Ideas ✎", "Ideas ✎"}};
  Start(MakeState({"A", "B", "C", "D", "E"}));
  for (const auto& r : rows) {
    const core::Tab before = app_->workspace().GetState().tabs[r.index];
    const core::Tab after = app_->workspace().RenameTab(r.index, r.title).tabs[r.index];
    EXPECT_EQ(after.title, r.want) << r.index;
    EXPECT_NE(after.updated_at, before.updated_at) << r.index;
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.created_at, before.created_at);
    EXPECT_EQ(after.body, before.body);
  }
}

// A tab moved by id lands at the place asked for (clamped to the list), the
// others keep their order, the active tab stays the same tab, and the new
// order is what the state file holds, also after a restart.
TEST_F(AppTest, MoveTabReordersAndKeepsTheActiveTab) {
  const struct {
    const char* id;
    int64_t to;
    Strings want;
    int64_t want_active;  // the active tab "C" stands here afterwards
  } rows[] = {
      {"id-A", 2, {"B", "C", "A", "D"}, 1},   // rightwards, past the active tab
      {"id-D", 0, {"D", "A", "B", "C"}, 3},   // leftwards, past it
      {"id-C", 0, {"C", "A", "B", "D"}, 0},   // the active tab itself
      {"id-C", 99, {"A", "B", "D", "C"}, 3},  // beyond the end: to the end
      {"id-B", -5, {"B", "A", "C", "D"}, 2},  // before the start: to the start
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.id) + " to " + std::to_string(r.to));
    Start(MakeState({"A", "B", "C", "D"}, 2));
    const State before = app_->workspace().GetState();
    Result<State> got = State();
    const size_t handovers = CountHandOvers([&] { got = app_->workspace().MoveTab(r.id, r.to); });
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(Titles(*got), r.want);
    EXPECT_EQ(got->active_index, r.want_active);
    EXPECT_EQ(handovers, 1u);
    for (const core::Tab& t : got->tabs) {  // every tab moved whole, nothing else touched
      const auto was = std::find_if(before.tabs.begin(), before.tabs.end(),
                                    [&](const core::Tab& b) { return b.id == t.id; });
      ASSERT_NE(was, before.tabs.end());
      EXPECT_EQ(t, *was);
    }
    app_->Shutdown();
    app_.reset();
    Make();
    app_->Startup(nullptr);
    EXPECT_EQ(app_->workspace().GetState(), *got) << "after a restart";
    app_->Shutdown();
    app_.reset();
  }

  Start(MakeState({"A", "B"}, 1));
  const State before = app_->workspace().GetState();
  EXPECT_EQ(CountHandOvers([&] { EXPECT_EQ(*app_->workspace().MoveTab("id-A", 0), before); }), 0u)
      << "a move to where the tab stands";
  EXPECT_EQ(app_->workspace().MoveTab("gone", 0).status().kind(), Status::Kind::kNoTab);
  EXPECT_EQ(app_->workspace().GetState(), before);
}

// What a query finds: titles best first, then the first match on each line
// of every tab in tab order, case folded; an empty query lists every tab.
TEST_F(AppTest, FindInTabsListsTitlesThenLines) {
  State s = MakeState({"Meeting notes", "Groceries", "Plans"});
  s.tabs[0].body = "agenda\nthe needle, a NEEDLE\r\nneedle again";
  s.tabs[1].body = "meet at noon\n";
  s.tabs[2].body = std::string(3 << 20, '.') + "\n...meet...";  // past the first window
  Start(s);
  using W = service::WorkspaceService;
  const auto found = [&](const std::string& query) {
    Strings out;
    const W::FindResult r = app_->workspace().FindInTabs(query);
    EXPECT_FALSE(r.superseded);
    for (const W::Found& f : r.found) {
      out.push_back(f.in_title ? "title " + f.title
                               : f.title + ":" + std::to_string(f.line) + ":" + f.snippet.text.substr(0, 16));
    }
    return out;
  };
  EXPECT_EQ(found("needle"), (Strings{"Meeting notes:1:the needle, a NE", "Meeting notes:2:needle again"}));
  EXPECT_EQ(found("MEET"), (Strings{"title Meeting notes", "Groceries:0:meet at noon", "Plans:1:...meet..."}));
  EXPECT_EQ(found("gs"), (Strings{"title Groceries", "title Meeting notes"}));
  EXPECT_EQ(found(""), (Strings{"title Meeting notes", "title Groceries", "title Plans"}));
  EXPECT_EQ(found("zzz"), Strings{});

  // At most 200 results.
  State many = MakeState({"x"});
  std::string lines;
  for (int i = 0; i < 500; ++i) lines += "hit\n";
  many.tabs[0].body = lines;
  app_->Shutdown();
  app_.reset();
  Start(many);
  EXPECT_EQ(app_->workspace().FindInTabs("hit").found.size(), W::kMaxFound);
}

// A newer query makes an older one stop: the older search is held before
// its first tab's text until the newer one has answered, then answers as
// superseded; the newer one is complete.
TEST_F(AppTest, ANewerFindInTabsSupersedesAnOlderOne) {
  State s = MakeState({"A", "B"});
  s.tabs[0].body = "old and new";
  s.tabs[1].body = "new";
  Start(s);
  testing::Gate gate(0);
  std::atomic<int> calls{0};
  app_->workspace().SetBeforeTabSearchedForTesting([&] {
    if (calls.fetch_add(1) == 0) gate.PassWithin(std::chrono::seconds(30));
  });
  auto older = std::async(std::launch::async, [&] { return app_->workspace().FindInTabs("old"); });
  ASSERT_TRUE(gate.WaitArrived(1));
  const auto newer = app_->workspace().FindInTabs("new");
  gate.Open();
  const auto old = older.get();
  EXPECT_FALSE(newer.superseded);
  EXPECT_EQ(newer.found.size(), 2u);
  EXPECT_TRUE(old.superseded);
  EXPECT_TRUE(old.found.empty());
}

// The text size is kept in settings.json beside the state file, survives a
// restart, and a damaged file starts with the defaults without a word.
TEST_F(AppTest, TheTextSizeSurvivesARestartAndADamagedFileGivesTheDefault) {
  Start(MakeState({"A"}));
  EXPECT_EQ(app_->workspace().GetSettings().editor_zoom, 100);
  EXPECT_EQ(app_->workspace().SetEditorZoom(160).editor_zoom, 150);
  app_->Shutdown();
  app_.reset();
  EXPECT_EQ(ReadFile(StateFile()).find("zoom"), std::string::npos) << "the state file's form is unchanged";
  Make();
  app_->Startup(nullptr);
  EXPECT_EQ(app_->workspace().GetSettings().editor_zoom, 150);
  app_->Shutdown();
  app_.reset();

  WriteFile(StateDir() + "/settings.json", "{\"editor_zoom\": [");
  Make();
  app_->Startup(nullptr);
  EXPECT_EQ(app_->workspace().GetSettings().editor_zoom, 100);
  EXPECT_EQ(app_->workspace().GetState().tabs.size(), 1u);
  EXPECT_EQ(OrNull(app_->workspace().TakeStartupNotice(), StartupNoticeJson), "null");
}

TEST_F(AppTest, SaveTabStoresTextAndLineAndMarksBoundTabsDirty) {
  const struct {
    const char* name;
    bool bound, dirty_before;
    std::string body;
    bool want_dirty;
  } rows[] = {
      {"unbound tab stays clean", false, false, "changed", false},
      {"bound tab, new text", true, false, "changed", true},
      {"bound tab, same text", true, false, "body of A", false},
      {"already dirty stays dirty", true, true, "body of A", true},
  };
  for (const auto& r : rows) {
    State s = MakeState({"A", "B"}, 1);
    if (r.bound) s.tabs[0].file_path = "/somewhere/a.txt";
    s.tabs[0].file_is_dirty = r.dirty_before;
    Start(s);
    app_->workspace().SaveTab(0, r.body, -3);
    const State got = app_->workspace().GetState();
    const core::Tab& t = got.tabs[0];
    EXPECT_EQ(t.body, r.body) << r.name;
    EXPECT_EQ(t.cursor_line, -3) << r.name;
    EXPECT_NE(t.updated_at, s.tabs[0].updated_at) << r.name;
    EXPECT_EQ(t.file_is_dirty, r.want_dirty) << r.name;
    EXPECT_EQ(t.title, "A") << r.name;
    EXPECT_EQ(got.active_index, 1) << r.name;
    app_->Shutdown();
    app_.reset();
  }
}

// SaveTabEdits builds the edited text without the lock. Whatever another
// call does to the tab meanwhile, the changes are applied to the text the tab
// holds when they are stored, and never to another tab.
TEST_F(AppTest, SaveTabEditsAppliesToTheTextStoredAtTheEnd) {
  using Kind = Status::Kind;
  const struct {
    const char* name;
    std::function<void(WorkspaceService&)> meanwhile;
    Kind want;
    Strings want_bodies;
  } rows[] = {
      {"nothing", [](WorkspaceService&) {}, Kind::kOk, {"body of A!", "body of B"}},
      {"the same text stored again", [](WorkspaceService& w) { w.SaveTab(0, "body of A", 0); },
       Kind::kOk, {"body of A!", "body of B"}},
      {"another tab saved", [](WorkspaceService& w) { w.SaveTab(1, "other", 0); }, Kind::kOk,
       {"body of A!", "other"}},
      {"the text replaced", [](WorkspaceService& w) { w.SaveTab(0, "other", 0); }, Kind::kStale,
       {"other", "body of B"}},
      // Tab B, now at index 0, has a text of the same length: it must not
      // receive tab A's keystroke.
      {"the tab closed", [](WorkspaceService& w) { w.CloseTab(0); }, Kind::kNoTab, {"body of B"}},
  };
  for (const auto& r : rows) {
    Start(MakeState({"A", "B"}));
    int runs = 0;
    app_->workspace().SetBeforeChangesStoredForTesting([&] {
      ++runs;
      r.meanwhile(app_->workspace());
    });
    EXPECT_EQ(app_->workspace().SaveTabEdits("id-A", 9, {{9, 9, "!"}}, 10, 2).kind(), r.want) << r.name;
    EXPECT_EQ(runs, 1) << r.name;
    Strings bodies;
    for (const core::Tab& t : app_->workspace().GetState().tabs) bodies.push_back(t.body.str());
    EXPECT_EQ(bodies, r.want_bodies) << r.name;
    app_->Shutdown();
    app_.reset();
  }
}

TEST_F(AppTest, ClosingTheOnlyTabEmptiesIt) {
  testing::ScopedHome home(dir_.path().c_str());
  Start(MakeState({"A"}));
  ASSERT_TRUE(app_->workspace().SaveFileAs(0, "~/only.txt", "text").ok());
  app_->workspace().SaveTab(0, "text", 7);
  const core::Tab before = app_->workspace().GetState().tabs[0];
  const State after = app_->workspace().CloseTab(0);
  ASSERT_EQ(after.tabs.size(), 1u);
  const core::Tab& t = after.tabs[0];
  EXPECT_TRUE(t.body.empty());
  EXPECT_NE(t.updated_at, before.updated_at);
  EXPECT_EQ(t.id, before.id);
  EXPECT_EQ(t.title, before.title);
  EXPECT_EQ(t.file_path, "~/only.txt");
  EXPECT_EQ(t.cursor_line, 7);
  EXPECT_EQ(t.created_at, before.created_at);
  EXPECT_EQ(after.active_index, 0);
  EXPECT_TRUE(app_->workspace().SaveCurrentFile(0, "").ok());
  EXPECT_EQ(ReadFile(dir_ / "only.txt"), "");
}

TEST_F(AppTest, SaveFileAsBindsTheTypedPath) {
  testing::ScopedHome home(dir_.path().c_str());
  State s = MakeState({"A", "B"}, 1);
  s.tabs[0].file_is_dirty = true;
  Start(s);
  size_t n = CountHandOvers([&] { EXPECT_TRUE(app_->workspace().SaveFileAs(0, "~/x.txt", "hello").ok()); });
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(ReadFile(dir_ / "x.txt"), "hello");
  const State got = app_->workspace().GetState();
  const core::Tab& t = got.tabs[0];
  EXPECT_EQ(t.file_path, "~/x.txt");
  EXPECT_FALSE(t.file_is_dirty);
  EXPECT_EQ(t.body, "hello");
  EXPECT_EQ(t.title, "A");
  EXPECT_EQ(got.active_index, 1);
  EXPECT_EQ(app_->workspace().GetTabFilePath(0), "~/x.txt");

  // Outside the list: the file is written, no tab is bound.
  const State before = app_->workspace().GetState();
  n = CountHandOvers([&] { EXPECT_TRUE(app_->workspace().SaveFileAs(9, "~/y.txt", "y").ok()); });
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ReadFile(dir_ / "y.txt"), "y");
  EXPECT_EQ(app_->workspace().GetState(), before);

  // A failed save reports the error and leaves the state alone.
  ::mkdir((dir_ / "adir").c_str(), 0755);
  const std::string err = app_->workspace().SaveFileAs(1, "~/adir", "z").message();
  EXPECT_EQ(err.rfind("save: rename to " + (dir_ / "adir") + ": ", 0), 0u) << err;
  EXPECT_EQ(app_->workspace().GetState(), before);
}

TEST_F(AppTest, UserFileSavesGoThroughTheStoresFileSystem) {
  Start(MakeState({"A"}));
  const State before = app_->workspace().GetState();
  const std::string p = dir_ / "seam.txt";
  fs_.SetFailRename(true);
  const std::string err = app_->workspace().SaveFileAs(0, p, "text").message();
  fs_.SetFailRename(false);
  const std::string want = "save: rename to " + p + ": rename " + p + ".jotwick-*.tmp " + p + ": injected";
  EXPECT_EQ(::fnmatch(want.c_str(), err.c_str(), 0), 0) << err;
  EXPECT_FALSE(Exists(p));
  EXPECT_EQ(FilesStartingWith(dir_.path(), "seam.txt.jotwick-").size(), 0u);
  EXPECT_EQ(app_->workspace().GetState().tabs, before.tabs);
}

TEST_F(AppTest, SaveCurrentFile) {
  Start(MakeState({"A", "B"}));
  const size_t n = CountHandOvers(
      [&] { EXPECT_EQ(app_->workspace().SaveCurrentFile(0, "x").message(), "no file path set — use Save As first"); });
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(app_->workspace().SaveCurrentFile(5, "x").message(), "no file path set — use Save As first");

  const std::string p = dir_ / "cur.txt";
  ASSERT_TRUE(app_->workspace().SaveFileAs(1, p, "v1").ok());
  app_->workspace().SaveTab(1, "v2", 0);
  ASSERT_TRUE(app_->workspace().GetState().tabs[1].file_is_dirty);
  EXPECT_TRUE(app_->workspace().SaveCurrentFile(1, "v2").ok());
  EXPECT_EQ(ReadFile(p), "v2");
  const core::Tab t = app_->workspace().GetState().tabs[1];
  EXPECT_FALSE(t.file_is_dirty);
  EXPECT_EQ(t.file_path, p);
  EXPECT_EQ(t.title, "B");
}

TEST_F(AppTest, FileSavesConfirmTheTabById) {
  const std::string p = dir_ / "f.txt";
  const struct {
    const char* name;
    int64_t close_during_write;  // closed while the file is being written
    Strings want_bound;          // titles, in order, after the save
  } rows[] = {
      {"a tab to the left closes: the binding follows the tab", 0, {"f", ""}},
      {"the tab itself closes: nobody is bound", 1, {"", ""}},
      {"a tab to the right closes", 2, {"", "f"}},
  };
  for (const auto& r : rows) {
    Start(MakeState({"A", "B", "C"}));
    app_->workspace().SetAfterFileWriteForTesting([&] { app_->workspace().CloseTab(r.close_during_write); });
    ASSERT_TRUE(app_->workspace().SaveFileAs(1, p, "text of B").ok()) << r.name;
    Strings bound;
    for (const auto& t : app_->workspace().GetState().tabs) {
      bound.push_back(t.file_path.empty() ? "" : "f");
      if (!t.file_path.empty()) {
        EXPECT_EQ(t.title, "B") << r.name;
        EXPECT_EQ(t.body, "text of B") << r.name;
      } else {
        EXPECT_NE(t.body, "text of B") << r.name;
      }
    }
    EXPECT_EQ(bound, r.want_bound) << r.name;
    app_->Shutdown();
    app_.reset();
  }

  // SaveCurrentFile after a tab to the left closed: B still gets the text.
  Start(MakeState({"A", "B", "C"}));
  ASSERT_TRUE(app_->workspace().SaveFileAs(1, p, "old").ok());
  app_->workspace().SaveTab(1, "new", 0);
  app_->workspace().SetAfterFileWriteForTesting([&] { app_->workspace().CloseTab(0); });
  ASSERT_TRUE(app_->workspace().SaveCurrentFile(1, "new").ok());
  const State s = app_->workspace().GetState();
  EXPECT_EQ(Titles(s), (Strings{"B", "C"}));
  EXPECT_FALSE(s.tabs[0].file_is_dirty);
  EXPECT_EQ(s.tabs[1].body, "body of C");
}

// Open in one call: the file is read once and goes into the tab the page
// names when that tab holds nothing, else into a new tab; either way the tab
// holds the file's bytes exactly, is bound, titled with the file's name and
// active, and the file itself is left exactly as it was.
TEST_F(AppTest, OpenFileInTabReadsOnceAndNeverWrites) {
  const struct {
    const char* name;
    std::string target_body;  // of the tab the page names, "id-B"
    std::string bytes;        // in the file
    bool new_tab;
  } rows[] = {
      {"into a blank tab", " \n\t", "caf\xc3\xa9\n", false},
      {"into a new tab, the named one holds text", "notes", "line\r\n", true},
      {"latin-1 kept byte for byte", "", "caf\xe9", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    State s = MakeState({"A", "B"}, 0);
    s.tabs[1].body = r.target_body;
    Start(s);
    const std::string p = dir_ / "docs/opened.txt";
    ::mkdir((dir_ / "docs").c_str(), 0755);
    WriteFile(p, r.bytes);
    ::chmod(p.c_str(), 0600);
    struct stat before, after;
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    std::optional<Result<WorkspaceService::Opened>> opened;
    const size_t n = CountHandOvers([&] { opened = app_->workspace().OpenFileInTab("id-B", p); });
    ASSERT_TRUE(opened->ok()) << opened->status().message();
    const WorkspaceService::Opened& got = opened->value();
    EXPECT_GE(n, 1u);
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(ModeOf(p), 0600);
    EXPECT_EQ(ReadFile(p), r.bytes);
    const State now = app_->workspace().GetState();
    ASSERT_EQ(now.tabs.size(), r.new_tab ? 3u : 2u);
    const int64_t at = r.new_tab ? 2 : 1;
    const core::Tab& t = now.tabs[at];
    EXPECT_EQ(got.id, t.id);
    EXPECT_EQ(got.text, r.bytes);
    EXPECT_EQ(got.state, now);
    EXPECT_EQ(now.active_index, at);
    EXPECT_EQ(t.body, r.bytes);
    EXPECT_EQ(t.file_path, p);
    EXPECT_FALSE(t.file_is_dirty);
    EXPECT_EQ(t.title, "opened.txt");
    if (r.new_tab) {
      EXPECT_EQ(now.tabs[1].body, r.target_body);
    }
    app_->Shutdown();
    app_.reset();
  }

  // Refused: nothing changes.
  Start(MakeState({"A", "B"}));
  const State s = app_->workspace().GetState();
  WriteFile(dir_ / "bin", std::string("\0\x01\x02", 3));
  const size_t n = CountHandOvers([&] {
    EXPECT_EQ(app_->workspace().OpenFileInTab("nope", dir_ / "bin").status().kind(), Status::Kind::kNoTab);
    EXPECT_EQ(app_->workspace().OpenFileInTab("id-A", dir_ / "bin").status().kind(),
              Status::Kind::kRefused);
    EXPECT_EQ(app_->workspace().OpenFileInTab("id-A", dir_ / "missing").status().kind(), Status::Kind::kIo);
  });
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(app_->workspace().GetState(), s);
}

// Save As and Save from the page write the text the service holds: bytes the
// page never touched (those that are not UTF-8, which it saw as U+FFFD) go to
// the file as they came. Save As titles the tab with the file's name; keys
// stored while the file was written leave the tab unsaved.
TEST_F(AppTest, PageSavesWriteTheStoredText) {
  Start(MakeState({"A", "B"}, 1));
  WriteFile(dir_ / "latin1.txt", "caf\xe9 ok");
  ASSERT_TRUE(app_->workspace().SaveTabText("id-B", "", 0).ok());
  ASSERT_TRUE(app_->workspace().OpenFileInTab("id-B", dir_ / "latin1.txt").ok());
  const std::string p = dir_ / "out.txt";
  Result<State> got = app_->workspace().SaveTabAs("id-B", p);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(ReadFile(p), "caf\xe9 ok");
  EXPECT_EQ(got->tabs[1].title, "out.txt");
  EXPECT_EQ(got->tabs[1].file_path, p);
  EXPECT_FALSE(got->tabs[1].file_is_dirty);
  EXPECT_EQ(got->tabs[0].title, "A");

  ASSERT_TRUE(app_->workspace().SaveTabEdits("id-B", 7, {{7, 7, "!"}}, 8, 0).ok());
  EXPECT_TRUE(app_->workspace().GetState().tabs[1].file_is_dirty);
  app_->workspace().SetAfterFileWriteForTesting([&] { app_->workspace().SaveTab(1, "typed meanwhile", 0); });
  got = app_->workspace().SaveTabToFile("id-B");
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(ReadFile(p), "caf\xe9 ok!");
  EXPECT_TRUE(got->tabs[1].file_is_dirty) << "the tab holds what the file does not";
  EXPECT_EQ(got->tabs[1].body, "typed meanwhile");
  app_->workspace().SetAfterFileWriteForTesting(nullptr);

  EXPECT_EQ(app_->workspace().SaveTabToFile("id-A").status().message(),
            "no file path set \xE2\x80\x94 use Save As first");
  EXPECT_EQ(app_->workspace().SaveTabToFile("id-A").status().kind(), Status::Kind::kRefused);
  EXPECT_EQ(app_->workspace().SaveTabAs("gone", p).status().kind(), Status::Kind::kNoTab);
  ::mkdir((dir_ / "adir").c_str(), 0755);
  EXPECT_EQ(app_->workspace().SaveTabAs("id-A", dir_ / "adir").status().kind(), Status::Kind::kIo);
  EXPECT_EQ(app_->workspace().GetState().tabs[0].file_path, "");
}

TEST_F(AppTest, CallsBeforeStartupWaitForTheLoadedState) {
  const State saved = MakeState({"saved 1", "saved 2"}, 1);
  Make(&saved);
  auto pending = std::async(std::launch::async, [&] { return app_->workspace().GetState(); });
  auto save = std::async(std::launch::async, [&] { app_->workspace().SaveTab(1, "typed early", 0); });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  app_->Startup(nullptr);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  save.get();
  const State got = pending.get();
  EXPECT_EQ(Titles(got), (Strings{"saved 1", "saved 2"}));
  app_->Shutdown();
  State on_disk;
  ASSERT_TRUE(core::DecodeState(ReadFile(StateFile()), &on_disk).ok());
  EXPECT_EQ(Titles(on_disk), (Strings{"saved 1", "saved 2"}));
  EXPECT_EQ(on_disk.tabs[1].body, "typed early");
  app_.reset();
}

TEST_F(AppTest, ShutdownBeforeStartupWritesNothing) {
  const State saved = MakeState({"keep me"});
  Make(&saved);
  const std::string bytes = ReadFile(StateFile());
  auto waiting = std::async(std::launch::async, [&] { return Dispatch(*app_, "GetState", "[]"); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  app_->Shutdown();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const shell::CallResult r = waiting.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "bridge: GetState: the service has stopped");
  EXPECT_EQ(ReadFile(StateFile()), bytes);
  EXPECT_EQ(FilesStartingWith(base::DirName(StateFile()), "state.json.jotwick-").size(), 0u);
  app_.reset();
}

TEST_F(AppTest, StartAndStopWithoutChangesWritesTheLoadedStateOnce) {
  const State saved = MakeState({"A", "B"}, 1);
  Start(saved);
  app_->Shutdown();
  EXPECT_EQ(fs_.gate().arrived(), 1);
  State on_disk;
  ASSERT_TRUE(core::DecodeState(ReadFile(StateFile()), &on_disk).ok());
  EXPECT_EQ(on_disk, saved);
  app_.reset();
}

// Ids name tabs, so a workspace never holds two tabs with one id: a loaded
// (or received, or reopened) tab whose id is taken gets a fresh one, which
// the next write stores.
TEST_F(AppTest, LoadedTabsWithOneIdGetIdsOfTheirOwn) {
  State s = MakeState({"A", "B", "C"});
  s.tabs[1].id = "id-A";
  s.tabs[2].id = "id-A";
  Start(s);
  const State got = app_->workspace().GetState();
  EXPECT_EQ(got.tabs[0].id, "id-A");
  EXPECT_NE(got.tabs[1].id, "id-A");
  EXPECT_NE(got.tabs[2].id, "id-A");
  EXPECT_NE(got.tabs[1].id, got.tabs[2].id);
  EXPECT_EQ(Titles(got), (Strings{"A", "B", "C"}));
  ASSERT_TRUE(app_->workspace().SaveTabText(got.tabs[2].id, "only C", 0).ok());
  app_->Shutdown();
  State on_disk;
  ASSERT_TRUE(core::DecodeState(ReadFile(StateFile()), &on_disk).ok());
  EXPECT_EQ(on_disk.tabs[1].id, got.tabs[1].id);
  EXPECT_EQ(on_disk.tabs[2].id, got.tabs[2].id);
  EXPECT_EQ(on_disk.tabs[0].body, "body of A");
  EXPECT_EQ(on_disk.tabs[2].body, "only C");
  app_.reset();
}

TEST_F(AppTest, UnreadableStateFileStartsWithOneScratchTab) {
  ::mkdir(StateDir().c_str(), 0755);
  ::mkdir(StateFile().c_str(), 0755);  // a directory cannot be read as the state file
  Make();
  app_->Startup(nullptr);
  const State s = app_->workspace().GetState();
  ASSERT_EQ(s.tabs.size(), 1u);
  EXPECT_EQ(s.tabs[0].title, "scratch");
  EXPECT_EQ(s.version, 1);
  EXPECT_EQ(s.active_index, 0);
}

// A state file that cannot be used is kept aside at start, and the page is
// told where, once: neither a second call nor the next run tells it again.
TEST_F(AppTest, AKeptStateFileIsAnnouncedOnce) {
  const struct {
    const char* name;
    std::string bytes;  // written as the state file; "" for none
    bool kept;
  } rows[] = {
      {"unparsable", "{\"tabs\": [ broken", true},
      {"valid", core::EncodeState(MakeState({"A"}), core::Layout::kIndented), false},
      {"empty file", "", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    const std::string state_dir = dir / "state";
    ::mkdir(state_dir.c_str(), 0755);
    WriteFile(dir / "state/state.json", r.bytes);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run == 0 ? "first run" : "restart");
      auto st = store::Storage::OpenAt(state_dir);
      ASSERT_TRUE(st.ok()) << st.status().message();
      App app(std::move(st).value());
      app.Startup(nullptr);
      const std::string notice = OrNull(app.workspace().TakeStartupNotice(), StartupNoticeJson);
      if (r.kept && run == 0) {
        const std::vector<std::string> kept = 
            testing::FilesStartingWith(state_dir, "state.json.corrupt-");
        ASSERT_EQ(kept.size(), 1u);
        // The copy is there before anything was written.
        EXPECT_EQ(ReadFile(kept[0]), r.bytes);
        EXPECT_NE(notice.find("\"keptPath\":\"" + kept[0] + "\""), std::string::npos) << notice;
        EXPECT_NE(notice.find("could not be read"), std::string::npos) << notice;
      } else {
        EXPECT_EQ(notice, "null");
      }
      EXPECT_EQ(OrNull(app.workspace().TakeStartupNotice(), StartupNoticeJson), "null");
      app.Shutdown();
    }
  }
}

// A journal damaged in its middle is replayed up to the damage, kept aside
// and announced; one whose last batch a crash cut short is replayed to the
// batch before, and nothing is said.
TEST_F(AppTest, ADamagedJournalIsKeptAndAnnouncedATornOneIsNot) {
  const State saved = MakeState({"A", "B"});
  State one = saved, two = saved;
  one.tabs[0].body = "first change";
  two.tabs[0].body = "second change";
  const struct {
    const char* name;
    bool damaged;
  } rows[] = {{"a length damaged in the middle", true}, {"the last batch cut", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    const std::string state_dir = dir / "state";
    ::mkdir(state_dir.c_str(), 0755);
    WriteFile(dir / "state/state.json", core::EncodeState(saved, core::Layout::kIndented));
    std::string journal;
    store::AppendJournalHeader(store::IdentityOf(store::FileSystem::Real(), dir / "state/state.json").value(), &journal);
    store::AppendJournalRecords(saved, one, &journal);
    const size_t second = journal.size();
    store::AppendJournalRecords(one, two, &journal);
    if (r.damaged) {
      journal[second + 7] = 0x40;  // a length of a gigabyte, with the batch's end behind it
    } else {
      journal.resize(journal.size() - 3);
    }
    WriteFile(dir / "state/state.json.journal", journal);
    auto st = store::Storage::OpenAt(state_dir);
    ASSERT_TRUE(st.ok()) << st.status().message();
    App app(std::move(st).value());
    app.Startup(nullptr);
    EXPECT_EQ(app.workspace().GetState().tabs[0].body, "first change");
    const std::string notice = OrNull(app.workspace().TakeStartupNotice(), StartupNoticeJson);
    const std::vector<std::string> kept = FilesStartingWith(state_dir, "state.json.journal.corrupt-");
    if (r.damaged) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_TRUE(ReadFile(kept[0]) == journal);
      EXPECT_EQ(ModeOf(kept[0]), 0600);
      EXPECT_NE(notice.find("\"keptPath\":\"" + kept[0] + "\""), std::string::npos) << notice;
      EXPECT_NE(notice.find("could not be read back"), std::string::npos) << notice;
    } else {
      EXPECT_TRUE(kept.empty());
      EXPECT_EQ(notice, "null");
    }
    app.Shutdown();
  }
}

TEST_F(AppTest, StorageDirAndLastError) {
  Start(MakeState({"A"}));
  EXPECT_EQ(app_->workspace().GetStorageDir(), StateDir());
  fs_.SetFailRename(true);
  app_->workspace().SaveTab(0, "x", 0);
  std::string err;
  // The writer records it soon.
  testing::WaitUntil([&] { return !(err = app_->workspace().GetLastError()).empty(); }, std::chrono::seconds(10));
  EXPECT_NE(err.find("injected"), std::string::npos) << err;
  fs_.SetFailRename(false);
  app_->workspace().SaveTab(0, "y", 0);
  testing::WaitUntil([&] { return (err = app_->workspace().GetLastError()).empty(); }, std::chrono::seconds(10));
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace jotwick::service
