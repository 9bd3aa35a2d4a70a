// The state store against real files in a temporary directory, with a file
// system that can fail operations and hold a write in progress.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fnmatch.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/state_json.h"
#include "store/closed_tabs.h"
#include "store/fs.h"
#include "store/replace_file.h"
#include "store/storage.h"
#include "tests/util/files.h"
#include "tests/util/gate.h"
#include "tests/util/temp_dir.h"
#include "tests/util/wait.h"

namespace jotwick::store {
namespace {

constexpr auto kWait = std::chrono::seconds(20);

// Injects failures into chosen operations and lets only as many writes
// begin as the test allows, so a write can be held in progress.
class FaultFs : public store::FileSystem {
 public:
  Status ReadFile(const std::string& path, std::string* out, int* err) override {
    if (fail_read_) {
      *err = EACCES;
      return Status::FromErrno("open", path, EACCES);
    }
    return store::FileSystem::ReadFile(path, out, err);
  }
  Status CreateFileSynced(const std::string& path, std::string_view data, mode_t mode) override {
    gate_.Pass();
    if (fail_write_ || fail_writes_.fetch_sub(1) > 0) return Status::FromErrno("open", path, EROFS);
    return store::FileSystem::CreateFileSynced(path, data, mode);
  }
  Status AppendSynced(const std::string& path, std::string_view data, mode_t mode) override {
    if (fail_appends_.fetch_sub(1) > 0) return Status::FromErrno("write", path, ENOSPC);
    return store::FileSystem::AppendSynced(path, data, mode);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    if (fail_rename_) return Status::FromErrno("rename", from, to, EXDEV);
    return store::FileSystem::Rename(from, to);
  }
  Status SyncDir(const std::string& dir) override {
    if (fail_sync_dir_) return Status::FromErrno("sync", dir, EIO);
    return store::FileSystem::SyncDir(dir);
  }
  Status KeepAs(const std::string& path, const std::string& keep, bool* exists) override {
    if (fail_keep_) {
      *exists = false;
      return Status::FromErrno("link", path, keep, EPERM);
    }
    return store::FileSystem::KeepAs(path, keep, exists);
  }

  // Lets the first `n` writes proceed; later ones wait.
  void Allow(int n) { gate_.Allow(n); }
  // Waits until `n` writes have begun.
  bool WaitForWrites(int n) { return gate_.WaitArrived(n, kWait); }
  int writes() { return gate_.arrived(); }

  std::atomic<bool> fail_read_{false}, fail_write_{false}, fail_rename_{false},
      fail_sync_dir_{false}, fail_keep_{false};
  // The next this many state-file writes, or journal appends, fail.
  std::atomic<int> fail_writes_{0}, fail_appends_{0};

 private:
  testing::Gate gate_;
};

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

core::State WithVersion(int64_t v) {
  core::State s = core::DefaultState();
  s.version = v;
  return s;
}

// What the store's write-status listener and retry hook heard, in order.
struct Heard {
  std::mutex mu;
  std::vector<std::string> statuses;  // "ok" or the error's text
  std::vector<int64_t> delays_ms;
  void Listen(store::Storage& s) {
    s.SetWriteStatusListener([this](const Status& st) {
      std::lock_guard<std::mutex> l(mu);
      statuses.push_back(st.ok() ? "ok" : st.message());
    });
    s.SetRetryPlannedForTesting([this](std::chrono::milliseconds d) {
      std::lock_guard<std::mutex> l(mu);
      delays_ms.push_back(d.count());
    });
  }
  std::vector<std::string> Statuses() {
    std::lock_guard<std::mutex> l(mu);
    return statuses;
  }
};

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    ASSERT_TRUE(tmp_.ok());
    root_ = tmp_.path();
    dir_ = root_ + "/config/jotwick";
    file_ = dir_ + "/state.json";
  }
  void TearDown() override {
    store_.reset();
  }
  store::Storage& Open(store::FileSystem* fs = store::FileSystem::Real(), store::Storage::Tuning tuning = {}) {
    auto s = store::Storage::OpenAt(dir_, fs, tuning);
    EXPECT_TRUE(s.ok()) << s.status().message();
    store_ = std::move(s).value();
    return *store_;
  }
  // A store whose retries wait an hour, so that only what the test does
  // next writes, after its write of version 2 failed (`fs` keeps failing)
  // and the listener heard so.
  store::Storage& OpenWithAFailedWrite(FaultFs* fs, Heard* heard) {
    store::Storage::Tuning tuning;
    tuning.retry_first = std::chrono::hours(1);
    store::Storage& s = Open(fs, tuning);
    heard->Listen(s);
    fs->fail_write_ = true;
    s.Save(WithVersion(2));
    EXPECT_TRUE(testing::WaitUntil([&] { return heard->Statuses().size() == 1; }, kWait));
    return s;
  }
  // Paths of the files in the state directory that `keep` takes, sorted.
  std::vector<std::string> FilesWhere(const std::function<bool(const std::string& path)>& keep) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir_.c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) {
      const std::string p = dir_ + "/" + e->d_name;
      if (keep(p)) names.push_back(p);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Files in the state directory whose names begin "state.json.corrupt-".
  std::vector<std::string> Kept() {
    const std::string prefix = dir_ + "/state.json.corrupt-";
    return FilesWhere([&](const std::string& p) { return p.rfind(prefix, 0) == 0; });
  }
  // Temporary files of the state file in the state directory.
  std::vector<std::string> Temps() {
    return FilesWhere([&](const std::string& p) { return store::IsTempNameOf(p, file_); });
  }
  core::State ReadStateFile() {
    core::State s;
    EXPECT_TRUE(core::DecodeState(testing::ReadFile(file_), &s).ok());
    return s;
  }

  testing::TempDir tmp_{"jotwick-storage"};
  std::string root_, dir_, file_;
  std::unique_ptr<store::Storage> store_;
};

TEST_F(StorageTest, FirstStartCreatesTheDirectoryAndWritesOnlyWhenHandedAState) {
  store::Storage& s = Open();
  EXPECT_EQ(s.Dir(), dir_);
  EXPECT_EQ(Mode(dir_), 0700u);
  EXPECT_EQ(Mode(root_ + "/config"), 0700u);
  Result<core::State> loaded = s.Load();
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->tabs.size(), 1u);
  EXPECT_EQ(loaded->tabs[0].title, "scratch");
  EXPECT_EQ(loaded->version, 1);
  EXPECT_FALSE(Exists(file_));  // Load writes nothing

  s.Save(*loaded);
  s.Close();
  EXPECT_EQ(testing::ReadFile(file_), core::EncodeState(*loaded, core::Layout::kIndented));
  EXPECT_EQ(Mode(file_), 0600u);
  EXPECT_EQ(Temps(), std::vector<std::string>{});
  EXPECT_TRUE(s.LastError().ok());
  EXPECT_TRUE(Kept().empty());
}

TEST_F(StorageTest, LoadMendsWhatItReads) {
  struct Case {
    const char* name;
    std::string text;
    size_t tabs;
    int64_t active;
    int64_t version;
    bool kept;  // preserved before the first write replaces it
  };
  const std::string two = R"({"tabs":[{"id":"a"},{"id":"b"}],"active_index":)";
  const std::vector<Case> cases = {
      {"empty object", "{}", 1, 0, 1, false},
      {"null", "null", 1, 0, 1, false},
      {"no tabs", R"({"tabs":[],"active_index":3,"version":9})", 1, 0, 1, false},
      {"not json", "not json", 1, 0, 1, true},
      {"wrong type", R"({"tabs":[{"cursor_line":2.5}]})", 1, 0, 1, true},
      {"zero bytes", "", 1, 0, 1, false},
      {"index too big", two + "5}", 2, 0, 0, false},
      {"index negative", two + "-1,\"version\":4}", 2, 0, 4, false},
      {"index fine", two + "1,\"version\":7}", 2, 1, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
    store::Storage& s = Open();
    Put(file_, c.text);
    Result<core::State> st = s.Load();
    ASSERT_TRUE(st.ok()) << st.status().message();
    EXPECT_EQ(st->tabs.size(), c.tabs);
    EXPECT_EQ(st->active_index, c.active);
    EXPECT_EQ(st->version, c.version);
    s.Save(*st);
    s.Close();
    EXPECT_EQ(ReadStateFile(), *st);
    const std::vector<std::string> kept = Kept();
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(testing::ReadFile(kept[0]), c.text);
    }
  }
}

TEST_F(StorageTest, UnusableFilesAreKeptAndNeverOverwriteEachOther) {
  for (const std::string garbage : {"{\"tabs\": [ first", "second \xff garbage"}) {
    store::Storage& s = Open();
    Put(file_, garbage);
    Result<core::State> st = s.Load();
    ASSERT_TRUE(st.ok());
    s.Save(*st);
    s.Close();
  }
  const std::vector<std::string> kept = Kept();
  ASSERT_EQ(kept.size(), 2u);
  std::vector<std::string> texts = {testing::ReadFile(kept[0]), testing::ReadFile(kept[1])};
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"second \xff garbage", "{\"tabs\": [ first"}));
  ReadStateFile();
}

TEST_F(StorageTest, AStateFileThatIsADirectoryIsUnreadableAndKept) {
  store::Storage& s = Open();
  ASSERT_EQ(::mkdir(file_.c_str(), 0755), 0);
  Put(file_ + "/inside", "user data");
  Result<core::State> st = s.Load();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.status().message(), "jotwick: read state: read " + file_ + ": is a directory");
  s.Save(core::DefaultState());
  s.Close();
  EXPECT_TRUE(s.LastError().ok()) << s.LastError().message();
  ReadStateFile();
  const std::vector<std::string> kept = Kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testing::ReadFile(kept[0] + "/inside"), "user data");
}

TEST_F(StorageTest, AnUnreadableFileIsReportedAndKept) {
  FaultFs fs;
  fs.fail_read_ = true;
  store::Storage& s = Open(&fs);
  Put(file_, "{\"tabs\":[{\"id\":\"mine\"}]}");
  Result<core::State> st = s.Load();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.status().message(), "jotwick: read state: open " + file_ + ": permission denied");
  s.Save(core::DefaultState());
  s.Close();
  const std::vector<std::string> kept = Kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testing::ReadFile(kept[0]), "{\"tabs\":[{\"id\":\"mine\"}]}");
}

// Load keeps an unusable file at once, before any write, and says where;
// a usable, missing or empty file is not kept.
TEST_F(StorageTest, LoadKeepsAnUnusableFileAtOnceAndNamesTheCopy) {
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // the state file; none: missing
    bool kept;
  } rows[] = {
      {"unparsable", "not json", true},
      {"wrong type", "{\"tabs\": 7}", true},
      {"usable", core::EncodeState(WithVersion(4), core::Layout::kIndented), false},
      {"empty", "", false},
      {"missing", std::nullopt, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    store::Storage& s = Open();
    ::unlink(file_.c_str());
    for (const std::string& k : Kept()) ::unlink(k.c_str());
    if (r.bytes) Put(file_, *r.bytes);
    ASSERT_TRUE(s.Load().ok());
    const std::vector<std::string> kept = Kept();
    if (r.kept) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(s.KeptPath(), kept[0]);
      EXPECT_EQ(testing::ReadFile(kept[0]), *r.bytes);
      EXPECT_EQ(testing::ReadFile(file_), *r.bytes);  // still in place until a write replaces it
    } else {
      EXPECT_TRUE(kept.empty());
      EXPECT_EQ(s.KeptPath(), "");
    }
    s.Close();
  }
}

// When the unusable file cannot be kept aside, it is not replaced either.
TEST_F(StorageTest, AnUnusableFileThatCannotBeKeptIsNotReplaced) {
  FaultFs fs;
  fs.fail_keep_ = true;
  store::Storage& s = Open(&fs);
  Put(file_, "precious but broken {");
  ASSERT_TRUE(s.Load().ok());
  s.Save(WithVersion(2));
  s.Close();
  EXPECT_EQ(s.LastError().message().rfind("link " + file_ + " " + file_ + ".corrupt-", 0), 0u)
      << s.LastError().message();
  EXPECT_EQ(testing::ReadFile(file_), "precious but broken {");
}

TEST_F(StorageTest, AFailedWriteIsRecordedAndClearedByTheNextGoodOne) {
  struct Case {
    const char* name;
    std::atomic<bool> FaultFs::*fault;
    std::string want_error;
    bool file_replaced;  // the directory sync fails after the rename
  };
  const std::vector<Case> cases = {
      {"write", &FaultFs::fail_write_, "open " + file_ + ".jotwick-*.tmp: read-only file system",
       false},
      {"rename", &FaultFs::fail_rename_,
       "rename " + file_ + ".jotwick-*.tmp " + file_ + ": invalid cross-device link", false},
      {"directory sync", &FaultFs::fail_sync_dir_, "sync " + dir_ + ": input/output error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultFs fs;
    store::Storage& s = Open(&fs);
    Put(file_, core::EncodeState(WithVersion(1), core::Layout::kIndented));
    fs.Allow(0);
    (fs.*c.fault) = true;
    s.Save(WithVersion(2));
    ASSERT_TRUE(fs.WaitForWrites(1));
    s.Save(WithVersion(3));
    fs.Allow(1);
    // The writer takes the next snapshot only after the failed write ended.
    ASSERT_TRUE(fs.WaitForWrites(2));
    EXPECT_EQ(::fnmatch(c.want_error.c_str(), s.LastError().message().c_str(), 0), 0)
        << s.LastError().message();
    EXPECT_EQ(ReadStateFile().version, c.file_replaced ? 2 : 1);
    (fs.*c.fault) = false;
    fs.Allow(2);
    s.Close();
    EXPECT_TRUE(s.LastError().ok()) << s.LastError().message();
    EXPECT_EQ(ReadStateFile().version, 3);
  }
}

// A write that fails is tried again, each time after twice the delay (up
// to the largest), until it succeeds; the listener hears of the failure
// once and of the recovery once, and the workspace is on disk.
TEST_F(StorageTest, AFailedWriteIsTriedAgainWithAGrowingDelayUntilItIsWritten) {
  store::Storage::Tuning tuning;
  tuning.retry_first = std::chrono::milliseconds(1);
  tuning.retry_max = std::chrono::milliseconds(4);
  const std::string write_error = "open " + file_ + ".jotwick-*.tmp: read-only file system";
  const std::string append_error = "journal: write " + file_ + ".journal: no space left on device";
  struct Case {
    const char* name;
    bool journal;  // the second write appends to the journal
    int whole_failures, append_failures;
    std::vector<int64_t> delays_ms;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"whole write fails once", false, 1, 0, {1}, write_error},
      {"whole write fails five times", false, 5, 0, {1, 2, 4, 4, 4}, write_error},
      // The retry of a failed append writes the whole state file.
      {"journal append fails once", true, 0, 1, {1}, append_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    tuning.journal_from_bytes = c.journal ? 0 : store::Storage::Tuning().journal_from_bytes;
    FaultFs fs;
    store::Storage& s = Open(&fs, tuning);
    Heard heard;
    heard.Listen(s);
    ASSERT_TRUE(s.Load().ok());
    s.Save(WithVersion(1));  // the first write is whole; later ones append
    ASSERT_TRUE(s.Flush().ok());
    fs.fail_writes_ = c.whole_failures;
    fs.fail_appends_ = c.append_failures;
    core::State big = WithVersion(2);
    big.tabs[0].body = "text that makes a journal record";
    s.Save(big);
    ASSERT_TRUE(testing::WaitUntil([&] { return heard.Statuses().size() == 2; }, kWait));
    const std::vector<std::string> statuses = heard.Statuses();
    EXPECT_EQ(::fnmatch(c.error.c_str(), statuses[0].c_str(), 0), 0) << statuses[0];
    EXPECT_EQ(statuses[1], "ok");
    EXPECT_EQ(heard.delays_ms, c.delays_ms);
    EXPECT_TRUE(s.LastError().ok()) << s.LastError().message();
    EXPECT_EQ(store::Storage::ReadOnDisk(&fs, dir_).state, big);
    store_.reset();
  }
}

// A newer hand-over replaces the workspace waiting for its retry and is
// written at once, not after the delay (an hour here).
TEST_F(StorageTest, ANewerHandOverIsWrittenAtOnceInsteadOfTheRetry) {
  FaultFs fs;
  Heard heard;
  store::Storage& s = OpenWithAFailedWrite(&fs, &heard);
  fs.fail_write_ = false;
  s.Save(WithVersion(3));
  ASSERT_TRUE(testing::WaitUntil([&] { return heard.Statuses().size() == 2; }, kWait));
  EXPECT_EQ(heard.Statuses()[1], "ok");
  EXPECT_EQ(ReadStateFile().version, 3);
  s.Close();
  EXPECT_EQ(fs.writes(), 2);  // version 2 was never tried again
  EXPECT_EQ(ReadStateFile().version, 3);
}

// Flush tries the workspace waiting for its retry at once and answers how
// that went: the reason while writes fail, ok once one succeeds.
TEST_F(StorageTest, FlushTriesTheRetryAtOnceAndAnswersItsOutcome) {
  FaultFs fs;
  Heard heard;
  store::Storage& s = OpenWithAFailedWrite(&fs, &heard);
  const Status failed = s.Flush();
  EXPECT_EQ(failed.kind(), Status::Kind::kIo);
  EXPECT_EQ(::fnmatch(("open " + file_ + ".jotwick-*.tmp: read-only file system").c_str(),
                      failed.message().c_str(), 0),
            0)
      << failed.message();
  EXPECT_EQ(fs.writes(), 2);
  EXPECT_FALSE(Exists(file_));
  fs.fail_write_ = false;
  EXPECT_TRUE(s.Flush().ok());
  EXPECT_EQ(fs.writes(), 3);
  EXPECT_EQ(ReadStateFile().version, 2);
  EXPECT_EQ(heard.Statuses().size(), 2u);
  EXPECT_EQ(heard.Statuses().back(), "ok");
}

// One slow write while 100 hand-overs arrive: each replaces the one before,
// and exactly one further write, of the hundredth, follows.
TEST_F(StorageTest, HandOversDuringASlowWriteCoalesceIntoOneWrite) {
  FaultFs fs;
  store::Storage& s = Open(&fs);
  fs.Allow(0);
  s.Save(WithVersion(0));
  ASSERT_TRUE(fs.WaitForWrites(1));
  for (int v = 1; v <= 100; ++v) s.Save(WithVersion(v));
  EXPECT_EQ(s.HandOversForTesting(), 101u);
  fs.Allow(2);
  s.Close();
  EXPECT_EQ(fs.writes(), 2);
  EXPECT_EQ(ReadStateFile().version, 100);
}

TEST_F(StorageTest, CloseWritesTheNewestAndLaterHandOversAreIgnored) {
  FaultFs fs;
  store::Storage& s = Open(&fs);
  fs.Allow(0);
  s.Save(WithVersion(1));
  ASSERT_TRUE(fs.WaitForWrites(1));
  s.Save(WithVersion(2));
  s.Save(WithVersion(3));
  std::thread closer([&] { s.Close(); });
  // Close cannot return before the held write and the newest one are done.
  fs.Allow(2);
  closer.join();
  EXPECT_EQ(ReadStateFile().version, 3);
  EXPECT_EQ(fs.writes(), 2);

  s.Save(WithVersion(4));  // after Close: refused, no crash, no write
  s.Close();
  EXPECT_EQ(fs.writes(), 2);
  EXPECT_EQ(ReadStateFile().version, 3);
  EXPECT_EQ(s.HandOversForTesting(), 3u);
}

// Temporary files a crash left behind never block a write: each write
// picks a fresh name, and the store clears its own leftovers when it loads.
// A planted file under the old fixed name is neither used nor touched.
TEST_F(StorageTest, LeftOverTemporaryFilesNeitherBlockNorStay) {
  ::mkdir((root_ + "/config").c_str(), 0700);
  ::mkdir(dir_.c_str(), 0700);
  const std::string stale = file_ + ".jotwick-0123456789abcdef.tmp";
  Put(stale, "half a state from a crash");
  Put(file_ + ".tmp", "not ours");
  ::chmod((file_ + ".tmp").c_str(), 0666);
  store::Storage& s = Open();
  EXPECT_TRUE(Exists(stale)) << "cleared before the store was loaded";
  ASSERT_TRUE(s.Load().ok());
  EXPECT_FALSE(Exists(stale));
  s.Save(WithVersion(5));
  s.Close();
  EXPECT_EQ(Temps(), std::vector<std::string>{});
  EXPECT_EQ(ReadStateFile().version, 5);
  EXPECT_EQ(Mode(file_), 0600u);
  EXPECT_EQ(testing::ReadFile(file_ + ".tmp"), "not ours");
  EXPECT_EQ(Mode(file_ + ".tmp"), 0666u);
}

// Holds every rename until the test lets it on: a write in progress, its
// temporary file complete and not yet in place.
class HeldRenameFs : public store::FileSystem {
 public:
  Status Rename(const std::string& from, const std::string& to) override {
    gate.Pass();
    return store::FileSystem::Rename(from, to);
  }
  testing::Gate gate{0};
};

// A second launch (one that hands a link to the running window and ends)
// also makes the stores on the same folder. Only the process that loads
// them may clear temporary files: for any other, the running window's
// write in progress would look like a crash's leftover.
TEST_F(StorageTest, AnotherStoreOnTheFolderLeavesAWriteInProgressAlone) {
  HeldRenameFs fs;
  store::Storage& running = Open(&fs);
  ASSERT_TRUE(running.Load().ok());
  running.Save(WithVersion(5));
  ASSERT_TRUE(fs.gate.WaitHeld());
  ASSERT_EQ(Temps().size(), 1u);

  auto second = store::Storage::OpenAt(dir_);
  ASSERT_TRUE(second.ok()) << second.status().message();
  store::ClosedTabStore second_closed(dir_);
  second_closed.Close();
  (*second)->Close();
  EXPECT_EQ(Temps().size(), 1u) << "the write in progress lost its temporary file";

  fs.gate.Open();
  running.Close();
  EXPECT_TRUE(running.LastError().ok()) << running.LastError().message();
  EXPECT_EQ(ReadStateFile().version, 5);
  EXPECT_EQ(Temps(), std::vector<std::string>{});
}

// The folder holds private notes: made 0700, tightened to 0700 when it
// already exists with group or other access; the state file and kept
// copies of an unusable one are 0600 whatever the creation mask allows.
TEST_F(StorageTest, TheFolderAndItsFilesArePrivate) {
  struct Case {
    const char* name;
    int existing_dir;   // -1: none yet
    int existing_file;  // -1: no state file; else an unusable one with this mode
    mode_t want_dir;
  } cases[] = {
      {"new folder", -1, -1, 0700},
      {"open to all", 0777, -1, 0700},
      {"readable by the group", 0750, -1, 0700},
      {"private already", 0700, -1, 0700},
      {"open to others, with an unusable state file", 0755, 0644, 0700},
      {"unusable world-readable state file", 0700, 0644, 0700},
  };
  const mode_t old_mask = ::umask(0);  // the most a file could get
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.reset();
    testing::TempDir root("jotwick-private");
    root_ = root.path();
    dir_ = root_ + "/config/jotwick";
    file_ = dir_ + "/state.json";
    if (c.existing_dir >= 0) {
      ASSERT_EQ(::mkdir((root_ + "/config").c_str(), 0755), 0);
      ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
      if (c.existing_file >= 0) {
        Put(file_, "unusable {");
        ASSERT_EQ(::chmod(file_.c_str(), c.existing_file), 0);
      }
      ASSERT_EQ(::chmod(dir_.c_str(), c.existing_dir), 0);
    }
    store::Storage& s = Open();
    EXPECT_EQ(Mode(dir_), c.want_dir);
    ASSERT_TRUE(s.Load().ok());
    s.Save(WithVersion(3));
    s.Close();
    EXPECT_TRUE(s.LastError().ok()) << s.LastError().message();
    EXPECT_EQ(Mode(file_), 0600u);
    for (const std::string& k : Kept()) EXPECT_EQ(Mode(k), 0600u) << k;
    EXPECT_EQ(Kept().size(), c.existing_file >= 0 ? 1u : 0u);
    store_.reset();
  }
  ::umask(old_mask);
}

TEST_F(StorageTest, HandOversFromManyThreads) {
  store::Storage& s = Open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&s, t] {
      for (int i = 0; i < 200; ++i) s.Save(WithVersion(t * 1000 + i));
    });
  }
  for (std::thread& t : threads) t.join();
  s.Save(WithVersion(99999));
  s.Close();
  EXPECT_TRUE(s.LastError().ok());
  EXPECT_EQ(ReadStateFile().version, 99999);
}

TEST_F(StorageTest, MissingConfigDirectoryCannotBeCreated) {
  Put(root_ + "/config", "a file where a directory should be");
  auto s = store::Storage::OpenAt(dir_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.status().message(), "jotwick: cannot create config dir " + dir_ + ": mkdir " +
                                      root_ + "/config: not a directory");
}

// Sets environment variables for one scope, restoring them after.
class Env {
 public:
  void Set(const char* name, const std::optional<std::string>& value) {
    const char* old = ::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    Apply(name, value);
  }
  ~Env() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
  }

 private:
  static void Apply(const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(StateDir, FollowsTheConfigurationDirectory) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::string want;  // the directory, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"/x/cfg", "/home/me", "/x/cfg/jotwick", true},
      {"/x//cfg/./", std::nullopt, "/x/cfg/jotwick", true},
      {"relative", "/home/me/", "/home/me/.config/jotwick", true},
      {"", "/home/me", "/home/me/.config/jotwick", true},
      {std::nullopt, "/home/me/../you", "/home/you/.config/jotwick", true},
      {std::nullopt, "", "jotwick: cannot determine config dir: $HOME is not defined", false},
      {std::nullopt, std::nullopt, "jotwick: cannot determine config dir: $HOME is not defined",
       false},
  };
  for (const Case& c : cases) {
    Env env;
    env.Set("XDG_CONFIG_HOME", c.xdg);
    env.Set("HOME", c.home);
    Result<std::string> dir = store::StateDir();
    EXPECT_EQ(dir.ok(), c.ok) << c.want;
    EXPECT_EQ(dir.ok() ? *dir : dir.status().message(), c.want);
    if (!c.ok) {
      auto s = store::Storage::NewStorage();
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.status().message(), c.want);
    }
  }
}

}  // namespace
}  // namespace jotwick::store
