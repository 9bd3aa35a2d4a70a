// The store with its journal, against real files in a temporary directory:
// a change of a big workspace goes to the journal, the journal folds into the
// state file when typing pauses, when it grows and on close, a restart reads
// both back, and faults, damage and leftovers end as documented.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "core/state_json.h"
#include "store/fs.h"
#include "store/journal.h"
#include "store/storage.h"
#include "tests/util/files.h"
#include "tests/util/gate.h"
#include "tests/util/temp_dir.h"
#include "tests/util/wait.h"

namespace jotwick::store {
namespace {

using namespace std::chrono_literals;

// Appends fail as a full disk would, halfway: the file system gets part of
// the batch before the error.
class FullDiskFs : public store::FileSystem {
 public:
  Status AppendSynced(const std::string& path, std::string_view data, mode_t mode) override {
    ++appends;
    if (!full) return store::FileSystem::AppendSynced(path, data, mode);
    // What a real short write leaves before ENOSPC; the real call then
    // takes it back.
    std::ofstream(path, std::ios::app | std::ios::binary) << data.substr(0, data.size() / 2);
    struct stat st {};
    ::stat(path.c_str(), &st);
    (void)::truncate(path.c_str(), st.st_size - static_cast<off_t>(data.size() / 2));
    return Status::FromErrno("write", path, ENOSPC);
  }
  std::atomic<bool> full{false};
  std::atomic<int> appends{0};
};

core::State Workspace(size_t text_bytes) {
  core::State s;
  for (int i = 0; i < 4; ++i) {
    core::Tab t;
    t.id = "id-" + std::to_string(i);
    t.title = "tab " + std::to_string(i + 1);
    t.body = std::string(text_bytes / 4, static_cast<char>('a' + i)) + "\n";
    t.created_at = Time::FromUnixNano(1'700'000'000'000'000'000 + i, 0);
    t.updated_at = t.created_at;
    s.tabs.push_back(t);
  }
  s.version = 1;
  return s;
}

// Tab 0 with `text` typed at its start, as the service stores a key.
core::State Typed(core::State s, const std::string& text) {
  core::Tab& t = s.tabs[0];
  const int64_t n = core::Utf16Length(t.body.str());
  std::string edited = text + t.body.str();
  t.body = core::SharedText::Edited(std::move(edited), t.body, n, {{0, 0, text}}, n + core::Utf16Length(text));
  t.cursor_line = 7;
  return s;
}

class StorageJournalTest : public ::testing::Test {
 protected:
  std::string File() const { return *dir_ / "state.json"; }
  std::string Journal() const { return *dir_ / "state.json.journal"; }

  // A store over the folder, loaded, tuned so that a 64 KiB workspace uses
  // the journal; folds only when a test asks.
  std::unique_ptr<store::Storage> Open(store::StorageTuning tuning = Quiet(), store::FileSystem* fs = store::FileSystem::Real()) {
    auto s = store::Storage::OpenAt(dir_->path(), fs, tuning);
    EXPECT_TRUE(s.ok()) << s.status().message();
    return std::move(s).value();
  }
  static store::StorageTuning Quiet() {
    store::StorageTuning t;
    t.journal_from_bytes = 16u << 10;
    t.fold_after = std::chrono::hours(1);
    t.fold_from_bytes = 1u << 30;
    return t;
  }
  // What a restart would read, read without changing anything.
  core::State OnDisk() {
    store::Storage::OnDisk d = store::Storage::ReadOnDisk(store::FileSystem::Real(), dir_->path());
    EXPECT_NE(d.replay.outcome, store::JournalReplay::Outcome::kDamaged) << d.replay.why;
    return d.state;
  }
  void Seed(const core::State& s) { testing::WriteFile(File(), core::EncodeState(s, core::Layout::kIndented)); }

  // A fresh folder for each row of a table.
  void Fresh() { dir_ = std::make_unique<testing::TempDir>("jotwick-journal"); }

  std::unique_ptr<testing::TempDir> dir_ = std::make_unique<testing::TempDir>("jotwick-journal");
};

// Typing into a big workspace appends the keys to the journal and leaves the
// state file alone; a restart reads both; close folds, and no journal is left.
TEST_F(StorageJournalTest, KeysGoToTheJournalAndCloseFoldsThem) {
  const core::State seeded = Workspace(64 << 10);
  Seed(seeded);
  const std::string file_bytes = testing::ReadFile(File());
  auto s = Open();
  Result<core::State> loaded = s->Load();
  ASSERT_TRUE(loaded.ok());
  // The service types into the texts the store loaded: the store knows them.
  core::State now = *loaded;
  for (const char* key : {"a", "b", "c"}) {
    now = Typed(now, key);
    s->Save(now);
  }
  ASSERT_TRUE(testing::WaitUntil([&] { return testing::Exists(Journal()); }, 20s));
  // The writer is done with the last hand-over once the journal holds it.
  ASSERT_TRUE(testing::WaitUntil([&] { return OnDisk().tabs[0].body == now.tabs[0].body; }, 20s));
  EXPECT_TRUE(testing::ReadFile(File()) == file_bytes) << "the state file was rewritten";
  EXPECT_LT(testing::ReadFile(Journal()).size(), 1000u);
  EXPECT_EQ(testing::ModeOf(Journal()), 0600);
  EXPECT_EQ(OnDisk().tabs[0].cursor_line, 7);

  s->Close();
  EXPECT_FALSE(testing::Exists(Journal())) << "a clean close leaves a journal";
  EXPECT_TRUE(testing::ReadFile(File()) == core::EncodeState(now, core::Layout::kIndented));
  EXPECT_TRUE(s->LastError().ok()) << s->LastError().message();
}

// The journal folds into the state file once no change came for a while,
// and once it outgrows its limit; below the size that pays, every write is
// whole and there is no journal.
TEST_F(StorageJournalTest, FoldsWhenQuietWhenBigAndNeverForASmallWorkspace) {
  const struct {
    const char* name;
    size_t text;
    std::chrono::milliseconds fold_after;
    size_t fold_from;
  } rows[] = {
      {"a pause in typing", 64 << 10, 100ms, 1u << 30},
      {"the journal outgrows its limit", 64 << 10, std::chrono::hours(1), 1},
      {"a small workspace", 1 << 10, std::chrono::hours(1), 1u << 30},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Fresh();
    const core::State seeded = Workspace(r.text);
    Seed(seeded);
    store::StorageTuning tuning = Quiet();
    tuning.fold_after = r.fold_after;
    tuning.fold_from_bytes = r.fold_from;
    auto s = Open(tuning);
    ASSERT_TRUE(s->Load().ok());
    const core::State now = Typed(seeded, "typed");
    s->Save(now);
    const std::string want = core::EncodeState(now, core::Layout::kIndented);
    EXPECT_TRUE(testing::WaitUntil([&] { return testing::ReadFile(File()) == want; }, 20s));
    EXPECT_TRUE(testing::WaitUntil([&] { return !testing::Exists(Journal()); }, 20s));
    s->Close();
  }
}

// A full disk during an append leaves the journal as it was (no torn bytes),
// the workspace on disk at the last good state and the error with
// LastError; once there is room, the next write puts everything in the
// state file.
TEST_F(StorageJournalTest, AFailedAppendLeavesTheLastGoodStateAndIsReported) {
  const core::State seeded = Workspace(64 << 10);
  Seed(seeded);
  FullDiskFs fs;
  auto s = Open(Quiet(), &fs);
  ASSERT_TRUE(s->Load().ok());
  const core::State good = Typed(seeded, "good ");
  s->Save(good);
  ASSERT_TRUE(testing::WaitUntil([&] { return fs.appends == 1; }, 20s));
  ASSERT_TRUE(testing::WaitUntil([&] { return OnDisk().tabs[0].body == good.tabs[0].body; }, 20s));
  const std::string journal = testing::ReadFile(Journal());

  fs.full = true;
  const core::State lost = Typed(good, "lost ");
  s->Save(lost);
  ASSERT_TRUE(testing::WaitUntil([&] { return !s->LastError().ok(); }, 20s));
  EXPECT_EQ(s->LastError().message(), "journal: write " + Journal() + ": no space left on device");
  EXPECT_TRUE(testing::ReadFile(Journal()) == journal) << "the failed append left bytes behind";
  EXPECT_TRUE(OnDisk().tabs[0].body == good.tabs[0].body);

  fs.full = false;
  const core::State later = Typed(lost, "later ");
  s->Save(later);
  ASSERT_TRUE(testing::WaitUntil([&] { return s->LastError().ok(); }, 20s));
  EXPECT_TRUE(testing::ReadFile(File()) == core::EncodeState(later, core::Layout::kIndented));
  EXPECT_FALSE(testing::Exists(Journal()));
  s->Close();
}

// At start: a journal with damage in it is replayed up to the damage, kept
// aside (0600) for the user, and the workspace is folded into the state file
// at the first write; a cut at its very end (a crash during the last append)
// is dropped silently; a journal for another state file (a fold that crashed
// after its rename) and one without a state file are dropped.
TEST_F(StorageJournalTest, DamagedTornStaleAndOrphanJournalsAtStart) {
  const core::State seeded = Workspace(64 << 10);
  const core::State one = Typed(seeded, "one ");
  const core::State two = Typed(one, "two ");
  const core::State three = Typed(two, "three ");
  const auto identity = [&] { return store::IdentityOf(store::FileSystem::Real(), File()).value(); };
  // The header and three batches, each a key; `spoil` gets the journal and
  // where each batch begins.
  const auto three_batches = [&](std::function<void(std::string*, const size_t* batch)> spoil) {
    return [&, spoil](const store::FileIdentity& base) {
      std::string j;
      store::AppendJournalHeader(base, &j);
      size_t batch[3];
      batch[0] = j.size();
      store::AppendJournalRecords(seeded, one, &j);
      batch[1] = j.size();
      store::AppendJournalRecords(one, two, &j);
      batch[2] = j.size();
      store::AppendJournalRecords(two, three, &j);
      spoil(&j, batch);
      return j;
    };
  };
  const auto set_length = [](std::string* j, size_t record, uint32_t length) {
    for (int i = 0; i < 4; ++i) (*j)[record + 4 + i] = static_cast<char>(length >> (8 * i) & 0xFF);
  };
  const struct {
    const char* name;
    bool state_file;
    std::function<std::string(const store::FileIdentity&)> journal;
    std::string want_first;  // tab 0's text after Load
    bool kept;
  } rows[] = {
      {"the last record cut", true, three_batches([](std::string* j, const size_t*) { j->resize(j->size() - 4); }),
       two.tabs[0].body.str(), false},
      {"the last batch's end missing", true,
       three_batches([](std::string* j, const size_t*) { j->resize(j->size() - 9); }), two.tabs[0].body.str(),
       false},
      {"only a partial header", true, three_batches([](std::string* j, const size_t*) { j->resize(5); }),
       seeded.tabs[0].body.str(), false},
      {"a length damaged in the middle", true,
       three_batches([&](std::string* j, const size_t* batch) { set_length(j, batch[1], 1u << 30); }),
       one.tabs[0].body.str(), true},
      {"a length damaged in the last batch, past the end", true,
       three_batches([&](std::string* j, const size_t* batch) { set_length(j, batch[2], 1u << 30); }),
       two.tabs[0].body.str(), true},
      {"a checksum damaged in the middle", true,
       three_batches([](std::string* j, const size_t* batch) { (*j)[batch[1] + 1] ^= 0x01; }),
       one.tabs[0].body.str(), true},
      {"a text byte damaged in the middle", true,
       three_batches([](std::string* j, const size_t* batch) { (*j)[batch[1] + 10] ^= 0x40; }),
       one.tabs[0].body.str(), true},
      {"garbage at the start", true,
       three_batches([](std::string* j, const size_t*) { j->insert(0, "not a journal\n"); }),
       seeded.tabs[0].body.str(), true},
      {"for another state file", true,
       [&](const store::FileIdentity&) {
         std::string j;
         store::AppendJournalHeader({1, 2, 3, 4}, &j);
         store::AppendJournalRecords(seeded, one, &j);
         return j;
       },
       seeded.tabs[0].body.str(), false},
      {"without a state file", false,
       [&](const store::FileIdentity& base) {
         std::string j;
         store::AppendJournalHeader(base, &j);
         return j;
       },
       "", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Fresh();
    if (r.state_file) Seed(seeded);
    testing::WriteFile(Journal(), r.journal(identity()));
    auto s = Open();
    Result<core::State> got = s->Load();
    ASSERT_TRUE(got.ok());
    if (r.state_file) {
      EXPECT_TRUE(got->tabs[0].body == r.want_first);
    } else {
      EXPECT_EQ(got->tabs.size(), 1u);  // the first-start state
    }
    EXPECT_EQ(s->KeptJournalPath().empty(), !r.kept);
    if (r.kept) {
      EXPECT_TRUE(testing::ReadFile(s->KeptJournalPath()) == r.journal(identity())) << "the kept copy differs";
      EXPECT_EQ(testing::ModeOf(s->KeptJournalPath()), 0600);
      EXPECT_NE(s->KeptJournalPath().find("state.json.journal.corrupt-"), std::string::npos);
      EXPECT_FALSE(testing::Exists(Journal()));  // moved, not copied
    }
    // The first write folds: nothing depends on a kept journal.
    s->Save(*got);
    s->Close();
    EXPECT_TRUE(testing::ReadFile(File()) == core::EncodeState(*got, core::Layout::kIndented));
    EXPECT_FALSE(testing::Exists(Journal()));
  }
}

// Holds the journal's appends at a gate.
class HeldAppendFs : public store::FileSystem {
 public:
  Status AppendSynced(const std::string& path, std::string_view data, mode_t mode) override {
    gate.Pass();
    return store::FileSystem::AppendSynced(path, data, mode);
  }
  testing::Gate gate;
};

// SaveWhole while the writer is inside an append of an older workspace: the
// older one is appended as usual, and only the one handed over whole (or a
// hand-over that took its place before the writer took it) answers the
// ask: the state file then holds it whole and no journal is left.
TEST_F(StorageJournalTest, SaveWholeWaitsForItsOwnWorkspaceNotAnOlderOne) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "a hand-over takes its place" : "its own");
    Fresh();
    const core::State seeded = Workspace(64 << 10);
    Seed(seeded);
    HeldAppendFs fs;
    auto s = Open(Quiet(), &fs);
    ASSERT_TRUE(s->Load().ok());
    fs.gate.Close();
    const core::State older = Typed(seeded, "older ");
    s->Save(older);
    ASSERT_TRUE(fs.gate.WaitHeld());  // the writer took `older` and is appending it
    const core::State whole = Typed(older, "whole ");
    const uint64_t ticket = s->SaveWhole(whole);
    const core::State newest = Typed(whole, "newest ");
    if (replaced) s->Save(newest);
    auto waited = std::async(std::launch::async, [&] { return s->AwaitWhole(ticket); });
    fs.gate.Open();
    if (waited.wait_for(20s) != std::future_status::ready) {
      s->Close();  // lets the waiter go
      FAIL() << "the ask was never answered";
    }
    EXPECT_TRUE(waited.get().ok());
    EXPECT_TRUE(testing::ReadFile(File()) == core::EncodeState(replaced ? newest : whole, core::Layout::kIndented));
    EXPECT_FALSE(testing::Exists(Journal()));
    s->Close();
  }
}

}  // namespace
}  // namespace jotwick::store
