// Reopening closed tabs: order, place, what comes back, the kept number,
// and the list's life across a restart of the service.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/state_json.h"
#include "service/app.h"
#include "store/closed_tabs.h"
#include "store/fs.h"
#include "store/storage.h"
#include "tests/service/app_fixture.h"
#include "tests/util/wait.h"

namespace jotwick::service {
namespace {

using core::State;
using testing::MakeState;
using testing::ReadFile;
using testing::WriteFile;
using Strings = std::vector<std::string>;

class ReopenTest : public testing::AppFixture {
 protected:
  std::string ClosedFile() const { return dir_ / "state/closed-tabs.json"; }
  // Stops the service, which writes both files, and starts a new one over
  // the same folder.
  void Restart() {
    app_->Shutdown();
    app_.reset();
    Make();
    app_->Startup(nullptr);
  }
};

TEST_F(ReopenTest, NewestFirstEachAtItsPlaceAsItWasClosed) {
  State initial = MakeState({"A", "B", "C", "D"}, 0);
  initial.tabs[1].file_path = "/notes/b.txt";
  initial.tabs[1].file_is_dirty = true;
  initial.tabs[1].cursor_line = 4;
  Start(initial);
  app_->workspace().CloseTab(1);  // B
  app_->workspace().CloseTab(2);  // D, now at index 2
  app_->workspace().CloseTab(0);  // A
  EXPECT_EQ(Titles(app_->workspace().GetState()), (Strings{"C"}));

  const struct {
    Strings titles;
    int64_t active;
  } steps[] = {
      {{"A", "C"}, 0},
      {{"A", "C", "D"}, 2},
      {{"A", "B", "C", "D"}, 1},
  };
  for (const auto& step : steps) {
    const State s = app_->workspace().ReopenTab();
    EXPECT_EQ(Titles(s), step.titles);
    EXPECT_EQ(s.active_index, step.active);
  }
  // Every field comes back as it was, the binding and the stamps included.
  EXPECT_EQ(app_->workspace().GetState().tabs, initial.tabs);
  // Nothing left: nothing changes and nothing is handed over.
  const State before = app_->workspace().GetState();
  EXPECT_EQ(CountHandOvers([&] { EXPECT_EQ(app_->workspace().ReopenTab(), before); }), 0u);
}

TEST_F(ReopenTest, APlaceBeyondTheEndBecomesTheEnd) {
  State initial = MakeState({"A", "B", "E", "C"}, 0);
  initial.tabs[2].body = "";  // an empty tab holds nothing worth reopening
  Start(initial);
  app_->workspace().CloseTab(3);  // C at index 3
  app_->workspace().CloseTab(2);  // E: not kept
  const State s = app_->workspace().ReopenTab();
  EXPECT_EQ(Titles(s), (Strings{"A", "B", "C"}));
  EXPECT_EQ(s.active_index, 2);
  EXPECT_EQ(Titles(app_->workspace().ReopenTab()), (Strings{"A", "B", "C"}));  // E never comes back
}

TEST_F(ReopenTest, ClosingTheOnlyTabKeepsItsText) {
  State initial = MakeState({"A"});
  initial.tabs[0].file_path = "/notes/a.txt";
  Start(initial);
  ASSERT_EQ(app_->workspace().CloseTab(0).tabs[0].body, "");
  const State s = app_->workspace().ReopenTab();
  ASSERT_EQ(Titles(s), (Strings{"A", "A"}));
  EXPECT_EQ(s.active_index, 0);
  const core::Tab& back = s.tabs[0];
  EXPECT_EQ(back.body, "body of A");
  EXPECT_EQ(back.file_path, "/notes/a.txt");
  EXPECT_EQ(back.created_at, initial.tabs[0].created_at);
  // The emptied tab stayed under its id; the copy that comes back gets
  // another, since the page names each tab's button after its id.
  EXPECT_EQ(s.tabs[1].id, initial.tabs[0].id);
  EXPECT_NE(back.id, s.tabs[1].id);

  // The emptied tab, closed too, is still bound to its file: that binding
  // is worth reopening.
  app_->workspace().CloseTab(1);
  const State again = app_->workspace().ReopenTab();
  ASSERT_EQ(again.tabs.size(), 2u);
  EXPECT_EQ(again.tabs[1].body, "");
  EXPECT_EQ(again.tabs[1].file_path, "/notes/a.txt");
}

TEST_F(ReopenTest, OnlyTheNewestTwentyAreKept) {
  std::vector<std::string> names;
  for (int i = 0; i < 25; ++i) names.push_back(std::string("T").append(std::to_string(i)));
  State initial;
  for (const std::string& n : names) initial.tabs.push_back(MakeState({n.c_str()}).tabs[0]);
  initial.version = 1;
  Start(initial);
  for (int i = 0; i < 24; ++i) app_->workspace().CloseTab(0);  // T0 … T23; T24 stays
  for (int i = 0; i < 20; ++i) app_->workspace().ReopenTab();
  Strings want;
  for (int i = 4; i < 25; ++i) want.push_back(std::string("T").append(std::to_string(i)));
  EXPECT_EQ(Titles(app_->workspace().GetState()), want);
  EXPECT_EQ(Titles(app_->workspace().ReopenTab()), want);  // T0 … T3 were dropped
}

TEST_F(ReopenTest, TheListSurvivesARestartAndLeavesTheStateFileAlone) {
  Start(MakeState({"A", "B", "C"}, 2));
  app_->workspace().CloseTab(1);
  app_->workspace().CloseTab(0);
  Restart();
  const std::string state_text = ReadFile(StateFile());
  EXPECT_EQ(Titles(app_->workspace().GetState()), (Strings{"C"}));
  EXPECT_EQ(Titles(app_->workspace().ReopenTab()), (Strings{"A", "C"}));
  Restart();  // the list written at the stop no longer holds A
  EXPECT_EQ(Titles(app_->workspace().ReopenTab()), (Strings{"A", "B", "C"}));
  EXPECT_EQ(Titles(app_->workspace().ReopenTab()), (Strings{"A", "B", "C"}));

  // The state file keeps its one format: no trace of the closed tabs.
  State on_disk;
  ASSERT_TRUE(core::DecodeState(state_text, &on_disk).ok());
  EXPECT_EQ(Titles(on_disk), (Strings{"C"}));
  EXPECT_EQ(state_text.find("closed"), std::string::npos);
}

TEST_F(ReopenTest, ADamagedListNeverStopsTheStart) {
  const State initial = MakeState({"A", "B"}, 1);
  ::mkdir(StateDir().c_str(), 0755);
  WriteFile(ClosedFile(), "{\"closed\": [{\"index\": 0, \"tab\": {\"body\": \"cut sho");
  Start(initial);
  EXPECT_EQ(app_->workspace().GetState(), initial);
  EXPECT_EQ(app_->workspace().ReopenTab(), initial);
  app_->workspace().CloseTab(0);
  app_->Shutdown();
  // The damaged list was replaced by a whole one; the state file was never
  // touched by it (nothing kept aside, the workspace as the service held it).
  std::vector<store::ClosedTab> list;
  ASSERT_TRUE(store::DecodeClosedTabs(ReadFile(ClosedFile()), &list).ok());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].tab, initial.tabs[0]);
  State on_disk;
  ASSERT_TRUE(core::DecodeState(ReadFile(StateFile()), &on_disk).ok());
  EXPECT_EQ(Titles(on_disk), (Strings{"B"}));
  for (const auto& e : std::filesystem::directory_iterator(StateDir())) {
    EXPECT_EQ(e.path().filename().string().find("state.json.corrupt"), std::string::npos);
  }
}

// "Forget closed tabs", from the application menu or a launch with
// --forget-closed-tabs (the desktop entry's action): nothing can be
// reopened any more, in this run or the next, and the file is gone.
TEST_F(ReopenTest, ForgettingEmptiesTheListAndItsFile) {
  Start(MakeState({"A", "B", "C"}, 0));
  app_->workspace().CloseTab(1);
  app_->workspace().CloseTab(0);
  ASSERT_TRUE(testing::WaitUntil([&] { return std::filesystem::exists(ClosedFile()); }, std::chrono::seconds(20)));
  EXPECT_TRUE(app_->workspace().ForgetClosedTabs().ok());
  EXPECT_FALSE(std::filesystem::exists(ClosedFile()));
  EXPECT_EQ(Titles(app_->workspace().ReopenTab()), (Strings{"C"}));
  Restart();
  EXPECT_EQ(Titles(app_->workspace().ReopenTab()), (Strings{"C"}));

  // Asked for by the launch that starts the service: done once it has loaded.
  app_->workspace().CloseTab(0);  // C is emptied and kept
  app_->Shutdown();
  app_.reset();
  ASSERT_TRUE(std::filesystem::exists(ClosedFile()));
  Make();
  app_->OpenArguments({"/usr/bin/jotwick", kForgetClosedTabsArg});
  app_->Startup(nullptr);
  EXPECT_FALSE(std::filesystem::exists(ClosedFile()));
  EXPECT_EQ(app_->workspace().ReopenTab().tabs.size(), 1u);
}

// After Forget Closed Tabs no file of the state folder holds a byte of a
// closed tab's text: not the closed-tabs file, not the state file the tab
// was loaded from, not the journal its keys went to (a workspace this big
// is journalled).
TEST_F(ReopenTest, ForgettingLeavesNoTraceOfAClosedTabsText) {
  State initial = MakeState({"A", "B", "C"}, 0);
  initial.tabs[0].body = std::string(300 << 10, 'a');
  const std::string secret = "what B alone ever said";
  initial.tabs[1].body = secret;
  Start(initial);
  const auto n = static_cast<int64_t>(secret.size());
  const std::string keys = ", and later typed";
  ASSERT_TRUE(app_->workspace()
                  .SaveTabEdits("id-B", n, {{n, n, keys}}, n + static_cast<int64_t>(keys.size()), 0)
                  .ok());
  const std::string journal = StateDir() + "/state.json.journal";
  ASSERT_TRUE(testing::WaitUntil([&] { return ReadFile(journal).find(keys) != std::string::npos; },
                                 std::chrono::seconds(20)));
  ASSERT_TRUE(app_->workspace().CloseTabById("id-B").ok());
  ASSERT_TRUE(testing::WaitUntil([&] { return std::filesystem::exists(ClosedFile()); }, std::chrono::seconds(20)));
  const auto files_holding = [&](const std::string& text) {
    Strings out;
    for (const auto& e : std::filesystem::directory_iterator(StateDir())) {
      if (ReadFile(e.path()).find(text) != std::string::npos) out.push_back(e.path().filename());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // Before: the state file holds the loaded text, the journal the keys.
  const auto holds = [](const Strings& files, const std::string& name) {
    return std::find(files.begin(), files.end(), name) != files.end();
  };
  EXPECT_TRUE(holds(files_holding(secret), "state.json"));
  EXPECT_TRUE(holds(files_holding(keys), "state.json.journal"));
  EXPECT_TRUE(holds(files_holding(keys), "closed-tabs.json"));

  ASSERT_TRUE(app_->workspace().ForgetClosedTabs().ok());
  EXPECT_EQ(files_holding(secret), Strings{});
  EXPECT_EQ(files_holding(keys), Strings{});
  // What is on disk is the workspace as the service holds it.
  const store::Storage::OnDisk d = store::Storage::ReadOnDisk(store::FileSystem::Real(), StateDir());
  EXPECT_EQ(d.state, app_->workspace().GetState());
  EXPECT_FALSE(d.journal_there);
}

}  // namespace
}  // namespace jotwick::service
