#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/state_json.h"
#include "gui/app.h"
#include "gui/dispatch.h"
#include "tests/app/app_fixture.h"

namespace jotwick::gui {
namespace {

using testing::MakeState;
using testing::ReadAll;

class AppConcurrency : public testing::AppFixture {};

// Threads issue every kind of command through the bridge table, and file
// saves, while the store's writer runs. Afterwards the workspace keeps its
// invariants, every answer was well formed, and the state file holds exactly
// the final workspace.
TEST_F(AppConcurrency, CommandsAndSavesWhileTheWriterRuns) {
  Start(MakeState({"A", "B", "C"}));
  constexpr int kThreads = 6, kRounds = 150;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string file = dir_ / ("t" + std::to_string(t % 2) + ".txt");
      for (int i = 0; i < kRounds; ++i) {
        const std::string idx = std::to_string((i + t) % 4);
        shell::CallResult r;
        switch ((i + t) % 9) {
          case 0: r = Dispatch(*app_, "SaveTab", "[" + idx + ", \"text " + idx + "\", 1]"); break;
          case 1: r = Dispatch(*app_, "NewTab", "[]"); break;
          case 2: r = Dispatch(*app_, "CloseTab", "[" + idx + "]"); break;
          case 3: r = Dispatch(*app_, "SetActiveTab", "[" + idx + "]"); break;
          case 4: r = Dispatch(*app_, "RenameTab", "[" + idx + ", \"\"]"); break;
          case 5: r = Dispatch(*app_, "GetState", "[]"); break;
          case 6: r = Dispatch(*app_, "SaveFileAs", "[" + idx + ", \"" + file + "\", \"f\"]"); break;
          case 7: r = Dispatch(*app_, "SaveCurrentFile", "[" + idx + ", \"g\"]"); break;
          default: r = Dispatch(*app_, "GetTabFilePath", "[" + idx + "]"); break;
        }
        if (!r.ok || r.json.empty()) {
          ++bad;
        } else if (r.json.front() == '{' && r.json.rfind("{\"tabs\":[{", 0) != 0) {
          ++bad;  // a state without tabs
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  const core::State final_state = app_->GetState();
  ASSERT_FALSE(final_state.tabs.empty());
  EXPECT_TRUE(final_state.ValidIndex(final_state.active_index));
  for (int t = 0; t < 2; ++t) {
    const std::string text = ReadAll(dir_ / ("t" + std::to_string(t) + ".txt"));
    EXPECT_TRUE(text == "f" || text == "g") << text;
  }
  app_->Shutdown();
  core::State on_disk;
  ASSERT_TRUE(core::DecodeState(ReadAll(StateFile()), &on_disk).ok());
  EXPECT_EQ(on_disk, final_state);
  app_.reset();
}

// Calls that arrive while startup is still loading all wait and then see the
// loaded workspace, never the empty one.
TEST_F(AppConcurrency, ManyCallsRacingStartup) {
  const core::State saved = MakeState({"one", "two"});
  Make(&saved);
  std::atomic<int> empty{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (Dispatch(*app_, "GetState", "[]").json.find("\"tabs\":[]") != std::string::npos) ++empty;
        if (Dispatch(*app_, "NewTab", "[]").json.find("\"one\"") == std::string::npos) ++empty;
      }
    });
  }
  app_->Startup(nullptr);
  for (auto& th : threads) th.join();
  EXPECT_EQ(empty.load(), 0);
  EXPECT_EQ(app_->GetState().tabs.size(), 2u + 6 * 20);
}

}  // namespace
}  // namespace jotwick::gui
