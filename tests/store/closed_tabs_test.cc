// The closed-tabs list: its file form, its cap, and its store against real
// files, with a file system that can fail the replace.
#include "store/closed_tabs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "core/state_json.h"
#include "tests/util/files.h"
#include "tests/util/gate.h"
#include "tests/util/temp_dir.h"

namespace jotwick::store {
namespace {

using testing::Exists;
using testing::FilesStartingWith;
using testing::ModeOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

core::Tab MakeTab(const std::string& title, const std::string& body) {
  core::Tab t;
  t.id = "id-" + title;
  t.title = title;
  t.body = body;
  t.cursor_line = 3;
  t.created_at = Time::FromUnixNano(1'700'000'000'000'000'000, 3600);
  t.updated_at = Time::FromUnixNano(1'700'000'000'500'000'000, 0);
  return t;
}

class RenameFailingFs : public store::FileSystem {
 public:
  Status Rename(const std::string& from, const std::string& to) override {
    if (fail) return Status::Error("rename " + from + " " + to + ": injected");
    return store::FileSystem::Rename(from, to);
  }
  std::atomic<bool> fail{false};
};

TEST(ClosedTabs, RoundTripKeepsEveryField) {
  core::Tab bound = MakeTab("notes", "a < b & c\n\ttabbed \xE2\x80\xA8 line");
  bound.file_path = "/home/me/notes.txt";
  bound.file_is_dirty = true;
  const std::vector<store::ClosedTab> list = {{2, bound}, {0, MakeTab("plain", "x")}, {7, MakeTab("", "")}};
  std::vector<store::ClosedTab> back;
  ASSERT_TRUE(store::DecodeClosedTabs(store::EncodeClosedTabs(list), &back).ok()) << store::EncodeClosedTabs(list);
  EXPECT_EQ(back, list);

  std::vector<store::ClosedTab> none = list;
  ASSERT_TRUE(store::DecodeClosedTabs(store::EncodeClosedTabs({}), &none).ok());
  EXPECT_TRUE(none.empty());
}

TEST(ClosedTabs, EachTabIsWrittenAsTheStateFileWritesIt) {
  const core::Tab t = MakeTab("A", "text");
  std::string state_form;
  core::AppendTab(t, core::Layout::kIndented, 4, &state_form);
  const std::string text = store::EncodeClosedTabs({{1, t}});
  EXPECT_NE(text.find("\"tab\": " + state_form), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, 24), "{\n  \"closed\": [\n    {\n  ") << text;
  EXPECT_EQ(text.back(), '}');
}

TEST(ClosedTabs, DamagedTextsAreRefused) {
  const char* rows[] = {
      "",
      "not json",
      "null",
      "[]",
      "{\"closed\": 5}",
      "{\"closed\": [1]}",
      "{\"closed\": [{\"index\": 1.5, \"tab\": {}}]}",
      "{\"closed\": [{\"index\": 0, \"tab\": {\"cursor_line\": \"x\"}}]}",
      "{\"closed\": [{\"index\": 0, \"tab\": {\"created_at\": \"yesterday\"}}]}",
      "{\"closed\": []} trailing",
      "{\"closed\": [{\"index\": 0, \"tab\": {\"title\": \"cut",
  };
  for (const char* text : rows) {
    std::vector<store::ClosedTab> out = {{0, MakeTab("kept", "kept")}};
    EXPECT_FALSE(store::DecodeClosedTabs(text, &out).ok()) << text;
    EXPECT_EQ(out.size(), 1u) << "a refused text changed the list: " << text;
  }
}

TEST(ClosedTabs, NewestFirstAndOnlyTheNewestAreKept) {
  std::vector<store::ClosedTab> list;
  for (int i = 0; i < 25; ++i) store::RememberClosed({i, MakeTab(std::to_string(i), "b")}, &list);
  ASSERT_EQ(list.size(), store::kClosedTabsKept);
  EXPECT_EQ(list.front().tab.title, "24");
  EXPECT_EQ(list.back().tab.title, "5");

  // A longer list in the file (written by hand) is cut the same way.
  std::string text = "{\"closed\": [";
  for (int i = 0; i < 30; ++i) text += std::string(i ? "," : "") + "{\"index\": " + std::to_string(i) + "}";
  text += "]}";
  std::vector<store::ClosedTab> read;
  ASSERT_TRUE(store::DecodeClosedTabs(text, &read).ok());
  ASSERT_EQ(read.size(), store::kClosedTabsKept);
  EXPECT_EQ(read.front().index, 0);
  EXPECT_EQ(read.back().index, 19);
}

TEST(ClosedTabStore, WritesInTheBackgroundAndReadsBack) {
  TempDir dir;
  const std::vector<store::ClosedTab> list = {{1, MakeTab("B", "bee")}, {0, MakeTab("A", "ay")}};
  {
    store::ClosedTabStore store(dir.path());
    EXPECT_TRUE(store.Load().empty());  // no file yet
    store.Save({{9, MakeTab("stale", "never written, or replaced")}});
    store.Save(list);
    store.Close();
    store.Save({{5, MakeTab("late", "after close")}});  // refused quietly
    EXPECT_TRUE(store.LastError().ok()) << store.LastError().message();
  }
  const std::string file = dir / "closed-tabs.json";
  EXPECT_EQ(ModeOf(file) & 077, 0) << "the list holds private notes";
  EXPECT_EQ(FilesStartingWith(dir.path(), "closed-tabs.json.jotwick-").size(), 0u);
  EXPECT_EQ(ReadFile(file), store::EncodeClosedTabs(list));
  store::ClosedTabStore again(dir.path());
  EXPECT_EQ(again.Load(), list);
}

TEST(ClosedTabStore, UnusableFilesReadAsAnEmptyList) {
  const struct {
    const char* name;
    std::string content;  // "" with `directory`: a directory in its place
    bool directory;
  } rows[] = {
      {"torn", "{\"closed\": [{\"index\": 0, \"tab\": {\"body\": \"hal", false},
      {"not json", "\x01\x02garbage", false},
      {"empty", "", false},
      {"a directory", "", true},
  };
  for (const auto& r : rows) {
    TempDir dir;
    const std::string file = dir / "closed-tabs.json";
    if (r.directory) {
      ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    } else {
      WriteFile(file, r.content);
    }
    store::ClosedTabStore store(dir.path());
    EXPECT_TRUE(store.Load().empty()) << r.name;
    // The next write replaces a damaged file with a whole one.
    const std::vector<store::ClosedTab> list = {{0, MakeTab("A", "ay")}};
    store.Save(list);
    store.Close();
    if (r.directory) {
      EXPECT_FALSE(store.LastError().ok()) << r.name;
    } else {
      EXPECT_EQ(ReadFile(file), store::EncodeClosedTabs(list)) << r.name;
    }
  }
}

TEST(ClosedTabStore, AFailedReplaceLeavesTheOldListAndIsRecorded) {
  TempDir dir;
  RenameFailingFs fs;
  const std::vector<store::ClosedTab> old_list = {{0, MakeTab("old", "old")}};
  WriteFile(dir / "closed-tabs.json", store::EncodeClosedTabs(old_list));
  {
    store::ClosedTabStore store(dir.path(), &fs);
    fs.fail = true;
    store.Save({{0, MakeTab("new", "new")}});
    store.Close();
    EXPECT_NE(store.LastError().message().find("injected"), std::string::npos);
  }
  store::ClosedTabStore again(dir.path());
  EXPECT_EQ(again.Load(), old_list);
}

// A failed write is kept and tried again: the list may hold the only copy
// of a closed tab's text. A flush tries it at once and answers the outcome.
TEST(ClosedTabStore, AFailedWriteIsTriedAgainUntilItWorks) {
  TempDir dir;
  RenameFailingFs fs;
  const std::vector<store::ClosedTab> list = {{0, MakeTab("closed", "closed while the disk was full")}};
  store::ClosedTabStore store(dir.path(), &fs);
  fs.fail = true;
  store.Save(list);
  Status failed = store.Flush();
  EXPECT_NE(failed.message().find("injected"), std::string::npos) << failed.message();
  EXPECT_FALSE(Exists(dir / "closed-tabs.json"));

  fs.fail = false;
  EXPECT_TRUE(store.Flush().ok());
  store::ClosedTabStore again(dir.path());
  EXPECT_EQ(again.Load(), list);
}

// Forgetting removes the list from the disk before it is reported done: a
// list not yet written is dropped, a temporary file a crash left (which
// holds closed tabs too) goes as well, and a list handed over afterwards
// is written after the removal, never erased by it.
TEST(ClosedTabStore, ForgetTakesTheListOffTheDisk) {
  TempDir dir;
  const std::string file = dir / "closed-tabs.json";
  WriteFile(file, store::EncodeClosedTabs({{0, MakeTab("old", "a secret")}}));
  WriteFile(file + ".jotwick-0123456789abcdef.tmp", "half a list from a crash: a secret");
  {
    store::ClosedTabStore store(dir.path());
    EXPECT_EQ(store.Load().size(), 1u);
    store.Save({{0, MakeTab("pending", "another secret")}});
    EXPECT_TRUE(store.AwaitForgotten(store.Forget()).ok());
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(FilesStartingWith(dir.path(), "closed-tabs.json").size(), 0u);
    // Twice in a row, and with nothing on disk: no error.
    EXPECT_TRUE(store.AwaitForgotten(store.Forget()).ok());

    const std::vector<store::ClosedTab> later = {{2, MakeTab("later", "closed after")}};
    const uint64_t ticket = store.Forget();
    store.Save(later);
    EXPECT_TRUE(store.AwaitForgotten(ticket).ok());
    store.Close();
    EXPECT_EQ(ReadFile(file), store::EncodeClosedTabs(later));
  }
  store::ClosedTabStore again(dir.path());
  EXPECT_EQ(again.Load().size(), 1u);
}

// A list the writer took just before a Forget, and only looks at after it,
// is older than the Forget: it is dropped, never written back over the
// erase.
TEST(ClosedTabStore, AListTakenJustBeforeForgetIsNotWrittenAfterIt) {
  TempDir dir;
  const std::string file = dir / "closed-tabs.json";
  store::ClosedTabStore store(dir.path());
  EXPECT_TRUE(store.Load().empty());
  testing::Gate taken(0);
  store.SetTakenHookForTesting([&] { taken.PassWithin(std::chrono::seconds(20)); });

  store.Save({{0, MakeTab("closed", "a secret")}});
  ASSERT_TRUE(taken.WaitHeld());  // the writer holds the list
  const uint64_t ticket = store.Forget();
  taken.Open();
  EXPECT_TRUE(store.AwaitForgotten(ticket).ok());
  store.Close();
  EXPECT_FALSE(Exists(file));
  EXPECT_EQ(FilesStartingWith(dir.path(), "closed-tabs.json").size(), 0u);
}

}  // namespace
}  // namespace jotwick::store
