#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/json_write.h"
#include "core/state_json.h"
#include "service/app.h"
#include "service/dispatch.h"
#include "tests/service/app_fixture.h"
#include "tests/util/gate.h"

namespace jotwick::service {
namespace {

using testing::MakeState;
using testing::ReadFile;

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
  const core::State final_state = app_->workspace().GetState();
  ASSERT_FALSE(final_state.tabs.empty());
  EXPECT_TRUE(final_state.ValidIndex(final_state.active_index));
  for (int t = 0; t < 2; ++t) {
    const std::string text = ReadFile(dir_ / ("t" + std::to_string(t) + ".txt"));
    EXPECT_TRUE(text == "f" || text == "g") << text;
  }
  app_->Shutdown();
  core::State on_disk;
  ASSERT_TRUE(core::DecodeState(ReadFile(StateFile()), &on_disk).ok());
  EXPECT_EQ(on_disk, final_state);
  app_.reset();
}

// Two "pages" type into tabs A and B by changes, one save at a time each,
// falling back to the whole text when refused, while other threads run every
// other command and one keeps storing tab 0's text as it last read it (so
// tab 0's edits race with whole-text saves). Tab 1, typed into by one writer
// alone, must never be refused; both tabs end with exactly their writer's
// text, and the state file with the final workspace.
TEST_F(AppConcurrency, ChangeSavesBesideEveryOtherCommand) {
  Start(MakeState({"A", "B", "C"}));
  constexpr int kRounds = 300;
  std::atomic<bool> typing{true};
  int refused[2] = {0, 0};
  std::string typed[2];
  auto writer = [&](int tab) {
    std::string text = "body of " + std::string(tab == 0 ? "A" : "B");
    int64_t units = 9;
    const std::string piece = "x\xF0\x9F\x98\x80";  // three UTF-16 units
    for (int i = 0; i < kRounds; ++i) {
      const bool append = i % 3 != 2;
      const std::string id = tab == 0 ? "\"id-A\"" : "\"id-B\"";
      std::string args = "[" + id + "," + std::to_string(units) + ",";
      if (append) {
        args += "[[" + std::to_string(units) + "," + std::to_string(units) + ",\"x\\ud83d\\ude00\"]]";
        text += piece;
        units += 3;
      } else {
        args += "[[" + std::to_string(units - 3) + "," + std::to_string(units) + ",\"\"]]";
        text.resize(text.size() - piece.size());
        units -= 3;
      }
      args += "," + std::to_string(units) + "," + std::to_string(i) + "]";
      if (!Dispatch(*app_, "SaveTabEdits", args).ok) {
        ++refused[tab];
        std::string whole = "[" + id + ",";
        base::AppendJsonString(text, &whole);
        whole += "," + std::to_string(i) + "]";
        EXPECT_TRUE(Dispatch(*app_, "SaveTabText", whole).ok);
      }
    }
    typed[tab] = text;
  };
  std::vector<std::thread> threads;
  threads.emplace_back(writer, 0);
  threads.emplace_back(writer, 1);
  threads.emplace_back([&] {
    while (typing.load()) {
      const core::State s = app_->workspace().GetState();
      app_->workspace().SaveTab(0, s.tabs[0].body.str(), 0);
    }
  });
  threads.emplace_back([&] {
    const std::string file = dir_ / "c.txt";
    for (int i = 0; typing.load(); ++i) {
      switch (i % 6) {
        case 0: Dispatch(*app_, "NewTab", "[]"); break;
        case 1: {
          const int64_t n = static_cast<int64_t>(app_->workspace().GetState().tabs.size());
          if (n > 3) Dispatch(*app_, "CloseTab", "[" + std::to_string(n - 1) + "]");
          break;
        }
        case 2: Dispatch(*app_, "SetActiveTab", "[" + std::to_string(i % 3) + "]"); break;
        case 3: Dispatch(*app_, "RenameTab", "[" + std::to_string(i % 3) + ", \"\"]"); break;
        case 4: Dispatch(*app_, "SaveFileAs", "[2, \"" + file + "\", \"c\"]"); break;
        default: Dispatch(*app_, "SaveTab", "[2, \"c\", 0]"); break;
      }
    }
  });
  threads[0].join();
  threads[1].join();
  typing = false;
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(refused[1], 0);
  // The last word on tab 0 may have been the racing whole-text save; the
  // page's next save sets it right.
  std::string whole = "[0,";
  base::AppendJsonString(typed[0], &whole);
  whole += ",0]";
  ASSERT_TRUE(Dispatch(*app_, "SaveTab", whole).ok);
  const core::State final_state = app_->workspace().GetState();
  EXPECT_EQ(final_state.tabs[0].body, typed[0]);
  EXPECT_EQ(final_state.tabs[1].body, typed[1]);
  app_->Shutdown();
  core::State on_disk;
  ASSERT_TRUE(core::DecodeState(testing::ReadFile(StateFile()), &on_disk).ok());
  EXPECT_EQ(on_disk, final_state);
  app_.reset();
}

// A call the page made for one tab is in flight — made against the tab list
// as the page last had it — when another call that moves, adds or brings
// back tabs is served first. The call still lands on its own tab, and every
// other tab keeps its text and metadata. The order is fixed with a gate:
// inside the call where it has a window without the lock (edits are built,
// files written), else before the call is served. The page names tabs by
// id; with the positions it used to send, the rows that move tabs would
// land on a neighbour.
TEST_F(AppConcurrency, ACallInFlightLandsOnItsOwnTab) {
  using W = WorkspaceService;
  const std::string file = dir_ / "c.txt";
  const struct {
    const char* name;
    std::function<void(W&)> before;  // done before the call is made
    std::function<void(W&)> served_first;
  } moves[] = {
      {"a close to the left", nullptr, [](W& w) { ASSERT_TRUE(w.CloseTabById("id-A").ok()); }},
      {"a reopen to the left", [](W& w) { ASSERT_TRUE(w.CloseTabById("id-A").ok()); },
       [](W& w) { w.ReopenTab(); }},
      {"a new tab", nullptr, [](W& w) { w.AddTab(); }},
      {"a move of the tab itself", nullptr, [](W& w) { ASSERT_TRUE(w.MoveTab("id-C", 0).ok()); }},
      {"a move past it", nullptr, [](W& w) { ASSERT_TRUE(w.MoveTab("id-A", 3).ok()); }},
      {"a received tab", nullptr, [](W& w) { w.AddReceivedTab("From x \xC2\xB7 note", "hello"); }},
  };
  const struct {
    const char* name;
    bool held_inside;
    std::function<Status(W&)> call;
    std::function<void(const core::Tab&)> check;  // of tab C afterwards
  } edits[] = {
      {"changes", true, [](W& w) { return w.SaveTabEdits("id-C", 9, {{9, 9, "!"}}, 10, 3); },
       [](const core::Tab& t) {
         EXPECT_EQ(t.body, "body of C!");
         EXPECT_EQ(t.cursor_line, 3);
       }},
      {"whole text", false, [](W& w) { return w.SaveTabText("id-C", "new C", 2); },
       [](const core::Tab& t) {
         EXPECT_EQ(t.body, "new C");
         EXPECT_EQ(t.cursor_line, 2);
       }},
      {"rename", false, [](W& w) { return w.RenameTabById("id-C", "renamed").status(); },
       [](const core::Tab& t) { EXPECT_EQ(t.title, "renamed"); }},
      {"bind (save as)", true, [&](W& w) { return w.SaveTabAs("id-C", file).status(); },
       [&](const core::Tab& t) {
         EXPECT_EQ(t.file_path, file);
         EXPECT_EQ(t.title, "c.txt");
         EXPECT_EQ(ReadFile(file), "body of C");
       }},
  };
  for (const auto& m : moves) {
    for (const auto& e : edits) {
      SCOPED_TRACE(std::string(m.name) + ", then " + e.name);
      Start(MakeState({"A", "B", "C", "D"}, 3));
      W& w = app_->workspace();
      if (m.before) m.before(w);
      testing::Gate gate(0);
      if (e.held_inside) {
        w.SetBeforeChangesStoredForTesting([&] { gate.Pass(); });
        w.SetBetweenLocksForTesting([&] { gate.Pass(); });
      }
      Status got;
      std::thread call([&] {
        if (!e.held_inside) gate.Pass();
        got = e.call(w);
      });
      ASSERT_TRUE(gate.WaitHeld());
      m.served_first(w);
      const core::State between = w.GetState();
      gate.Open();
      call.join();
      EXPECT_TRUE(got.ok()) << got.message();
      const core::State after = w.GetState();
      ASSERT_EQ(after.tabs.size(), between.tabs.size());
      EXPECT_EQ(after.active_index, between.active_index);
      for (size_t i = 0; i < after.tabs.size(); ++i) {
        if (after.tabs[i].id == "id-C") {
          e.check(after.tabs[i]);
        } else {
          EXPECT_EQ(after.tabs[i], between.tabs[i]) << "tab " << after.tabs[i].title << " changed";
        }
      }
      w.SetBeforeChangesStoredForTesting(nullptr);
      w.SetBetweenLocksForTesting(nullptr);
      app_->Shutdown();
      app_.reset();
      ::unlink(file.c_str());
    }
  }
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
  EXPECT_EQ(app_->workspace().GetState().tabs.size(), 2u + 6 * 20);
}

}  // namespace
}  // namespace jotwick::service
