// Kills the real service with SIGKILL at random moments while it edits tabs
// and saves user files as fast as it can (in a forked process: no exec, so
// a thousand kills fit in a test run), then checks what it left on disk:
// the state file always parses on its own; the workspace the next start
// reads (the state file with the journal's records) is always a whole state
// the service held, never older than the last write the store finished, and
// misses nothing the service acknowledged more than a second before the
// kill; each user file holds either its previous or its next content,
// whole; the closed-tabs file, written by a writer of its own, is likewise
// always a whole list the service began to write and never older than the
// last one it finished. The store journals and folds often (CrashTuning), so
// kills land during appends, during folds and right after them. The same
// directory is reused from kill to kill, so every run also starts from what
// the last crash left.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/state_json.h"
#include "store/closed_tabs.h"
#include "store/journal.h"
#include "store/storage.h"
#include "tests/crash/crash_child.h"
#include "tests/crash/crash_pattern.h"
#include "tests/util/files.h"
#include "tests/util/temp_dir.h"

namespace jotwick::crash {
namespace {

namespace fs = std::filesystem;

// How each kill found the disk; printed per shard and summed in the docs.
struct Tally {
  int kills = 0;
  int before_any_write = 0;     // no state file write finished in that run
  int state_last_finished = 0;  // the file holds the last write reported finished
  int state_just_renamed = 0;   // renamed in place, killed before reporting it
  int kill_during_state_write = 0;
  int state_tmp_left = 0;
  int file_old = 0, file_new = 0, kill_during_file_write = 0, file_tmp_left = 0;
  int closed_unchanged = 0, closed_last_finished = 0, closed_just_renamed = 0;
  int kill_during_closed_write = 0;
  int journal_left = 0;       // a journal was there to replay
  int journal_torn_tail = 0;  // its last record was cut by the kill
};

using Clock = std::chrono::steady_clock;

// The file's bytes; nullopt when there is no file.
std::optional<std::string> ReadWhole(const fs::path& p) {
  if (!testing::Exists(p.string())) return std::nullopt;
  return testing::ReadFile(p.string());
}

// The writes of one file that one run began and finished.
struct Writes {
  std::vector<std::string> intents;  // texts the writer began, in order
  int last_done = -1;                // index in intents of the last finished write

  std::string Done() {
    if (intents.empty()) return "a write finished that never began";
    last_done = static_cast<int>(intents.size()) - 1;
    return "";
  }
  bool InFlight() const { return static_cast<int>(intents.size()) - 1 > last_done; }
};

// What one run of the child reported before it died.
struct Report {
  bool started = false;
  Writes state;
  Writes closed;
  std::set<std::string> reported;    // states the service held after a call
  // The same, in order, each with when it reached the test.
  std::vector<std::pair<Clock::time_point, std::string>> acknowledged;
  std::map<std::string, std::string> file_begun;  // save in flight, per file
  std::map<std::string, std::string> file_done;   // last finished save, per file

  // Returns "" or what was malformed. `arrived` says when the text up to
  // each offset had reached the test.
  std::string Parse(const std::string& text, const std::vector<std::pair<size_t, Clock::time_point>>& arrived) {
    std::istringstream in(text);
    std::string line;
    size_t offset = 0;
    size_t stamp = 0;
    while (std::getline(in, line)) {
      offset += line.size() + 1;
      while (stamp + 1 < arrived.size() && arrived[stamp].first < offset) ++stamp;
      std::istringstream w(line);
      std::string kind, a, b;
      w >> kind >> a >> b;
      if (kind == "S") {
        started = true;
      } else if (kind == "I" || kind == "J") {
        (kind == "I" ? state : closed).intents.push_back(a);
      } else if (kind == "D" || kind == "K") {
        if (std::string bad = (kind == "D" ? state : closed).Done(); !bad.empty()) return bad;
      } else if (kind == "R") {
        reported.insert(a);
        acknowledged.emplace_back(arrived.empty() ? Clock::now() : arrived[stamp].second, a);
      } else if (kind == "B") {
        file_begun[a] = b;
      } else if (kind == "E") {
        if (file_begun[a] != b) return "file " + a + " finished a save it never began";
        file_done[a] = b;
        file_begun.erase(a);
      } else {
        return "unknown message: " + line;
      }
    }
    return "";
  }
};

// Where a kill's delay is counted from.
enum class KillFrom { kSpawn, kStarted, kFirstWrite };

class CrashConsistency : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_.path();
  }

  // Starts the child, lets it work for `delay` counted from `from`, kills
  // it and collects its messages. Returns false (with a failure recorded)
  // when it did not die of our SIGKILL.
  bool RunAndKill(int run, unsigned seed, std::chrono::microseconds delay, KillFrom from,
                  std::string* out, std::vector<std::pair<size_t, Clock::time_point>>* arrived,
                  Clock::time_point* killed_at) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      RunCrashChild(dir_, run, seed, fds[1]);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      ADD_FAILURE() << "fork failed";
      return false;
    }
    // Drain while it works, so a full pipe never slows it down.
    const auto spawned = std::chrono::steady_clock::now();
    const auto give_up = spawned + delay + std::chrono::seconds(30);
    std::optional<std::chrono::steady_clock::time_point> kill_at;
    if (from == KillFrom::kSpawn) kill_at = spawned + delay;
    bool killed = false, eof = false;
    char buf[65536];
    while (!eof && std::chrono::steady_clock::now() < give_up) {
      const auto now = std::chrono::steady_clock::now();
      // "S" is always its first message: the writer has nothing to say
      // before the first hand-over.
      if (!kill_at && ((from == KillFrom::kStarted && out->starts_with("S\n")) ||
                       (from == KillFrom::kFirstWrite && out->find("\nD\n") != std::string::npos))) {
        kill_at = now + delay;
      }
      if (!killed && kill_at && now >= *kill_at) {
        kill(pid, SIGKILL);
        *killed_at = Clock::now();
        killed = true;
      }
      const auto until = killed || !kill_at ? give_up : *kill_at;
      const int ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count());
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, std::max(ms, 0)) > 0) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
          out->append(buf, static_cast<size_t>(n));
          arrived->emplace_back(out->size(), Clock::now());
        }
        eof = n == 0;
      }
    }
    close(fds[0]);
    if (!killed) kill(pid, SIGKILL);  // it died first, or hung: never leave it running
    if (!eof) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || !eof) {
      ADD_FAILURE() << "run " << run << ": the child did not die of our SIGKILL (status "
                    << status << (eof ? "" : ", pipe never closed") << ")";
      return false;
    }
    return true;
  }

  // Where a replaced file's text, hashed `h`, stands among the run's writes
  // of it: -1 when it is what the last check found and nothing has been
  // written since; otherwise the index of the write it came from. Records a
  // failure when it is neither, or older than the last finished write.
  int PlaceAmongWrites(int run, const char* what, const Writes& w,
                       const std::optional<std::string>& before, const std::string& h) {
    if (w.last_done < 0 && before && h == *before) return -1;
    int j = static_cast<int>(w.intents.size()) - 1;
    while (j >= 0 && w.intents[j] != h) --j;
    EXPECT_GE(j, 0) << "run " << run << ": the " << what << " holds a text never begun";
    EXPECT_GE(j, w.last_done) << "run " << run << ": the " << what
                              << " is older than the last finished write";
    return j;
  }

  // The workspace the next start reads: the state file, then the journal's
  // records when it extends that file, read without changing anything on
  // disk, so that the next run starts from the crash.
  core::State ReadWorkspace(int run, Tally* t) {
    store::Storage::OnDisk d = store::Storage::ReadOnDisk(store::FileSystem::Real(), dir_);
    EXPECT_EQ(d.file, store::Storage::OnDisk::File::kRead) << "run " << run << ": " << d.read_error.message();
    EXPECT_NE(d.replay.outcome, store::JournalReplay::Outcome::kDamaged)
        << "run " << run << ": the journal is damaged: " << d.replay.why;
    if (d.replay.outcome == store::JournalReplay::Outcome::kApplied) {
      ++t->journal_left;
      if (d.replay.whole_bytes < d.journal_bytes) ++t->journal_torn_tail;
    }
    return d.state;
  }

  void CheckState(int run, const Report& r, Clock::time_point killed_at, Tally* t) {
    const Writes& w = r.state;
    const fs::path file = fs::path(dir_) / "state.json";
    const std::optional<std::string> text = ReadWhole(file);
    if (!text) {
      EXPECT_FALSE(state_hash_) << "run " << run << ": the state file vanished";
      EXPECT_LT(w.last_done, 0) << "run " << run << ": a finished write left no state file";
      EXPECT_TRUE(r.acknowledged.empty() || r.acknowledged.front().first > killed_at - std::chrono::seconds(1))
          << "run " << run << ": nothing on disk a second after a change";
      ++t->before_any_write;
      return;
    }
    // The state file parses on its own, whatever the journal holds.
    core::State alone;
    ASSERT_TRUE(core::DecodeState(*text, &alone).ok()) << "run " << run << ": the state file does not parse";
    const core::State s = ReadWorkspace(run, t);
    ASSERT_FALSE(s.tabs.empty()) << "run " << run << ": the workspace holds no tab";
    EXPECT_TRUE(s.ValidIndex(s.active_index)) << "run " << run;
    for (const core::Tab& tab : s.tabs) {
      EXPECT_TRUE(IsWholePattern(tab.body.str()))
          << "run " << run << ": tab " << tab.id << " holds a torn text of "
          << tab.body.size() << " bytes";
    }

    const std::string h = HashText(core::EncodeState(s, core::Layout::kIndented));
    const int j = PlaceAmongWrites(run, "workspace", w, state_hash_, h);
    if (j < 0) {
      ++t->before_any_write;
    } else {
      const bool in_flight = j == static_cast<int>(w.intents.size()) - 1;
      EXPECT_TRUE(r.reported.count(h) || in_flight)
          << "run " << run << ": the workspace on disk is one the service never held";
      (j == w.last_done ? t->state_last_finished : t->state_just_renamed)++;
    }
    // Nothing acknowledged more than a second before the kill is missing:
    // the workspace on disk is the last such state or a later one.
    int newest_old = -1, found = -1;
    for (size_t i = 0; i < r.acknowledged.size(); ++i) {
      if (r.acknowledged[i].first <= killed_at - std::chrono::seconds(1)) newest_old = static_cast<int>(i);
      if (r.acknowledged[i].second == h) found = static_cast<int>(i);
    }
    const bool later_than_every_call = j >= 0 && !r.reported.count(h);
    EXPECT_TRUE(newest_old < 0 || later_than_every_call || found >= newest_old)
        << "run " << run << ": a change acknowledged more than a second before the kill is missing";
    if (w.InFlight()) ++t->kill_during_state_write;
    if (!testing::FilesStartingWith(dir_, "state.json.jotwick-").empty()) ++t->state_tmp_left;
    state_hash_ = h;
  }

  void CheckClosed(int run, const Report& r, Tally* t) {
    const Writes& w = r.closed;
    if (w.InFlight()) ++t->kill_during_closed_write;
    const std::optional<std::string> text = ReadWhole(fs::path(dir_) / "closed-tabs.json");
    if (!text) {
      EXPECT_FALSE(closed_hash_) << "run " << run << ": the closed-tabs file vanished";
      EXPECT_LT(w.last_done, 0) << "run " << run << ": a finished write left no closed-tabs file";
      ++t->closed_unchanged;
      return;
    }
    std::vector<store::ClosedTab> list;
    const Status st = store::DecodeClosedTabs(*text, &list);
    ASSERT_TRUE(st.ok()) << "run " << run << ": closed-tabs file does not parse: " << st.message();
    EXPECT_LE(list.size(), store::kClosedTabsKept) << "run " << run;
    for (const store::ClosedTab& c : list) {
      EXPECT_TRUE(IsWholePattern(c.tab.body.str()))
          << "run " << run << ": closed tab " << c.tab.id << " holds a torn text";
    }
    const std::string h = HashText(*text);
    const int j = PlaceAmongWrites(run, "closed-tabs file", w, closed_hash_, h);
    (j < 0 ? t->closed_unchanged : j == w.last_done ? t->closed_last_finished
                                                    : t->closed_just_renamed)++;
    closed_hash_ = h;
  }

  void CheckFiles(int run, const Report& r, Tally* t) {
    for (const std::string f : {"a", "b"}) {
      const fs::path path = fs::path(dir_) / "files" / (f + ".txt");
      std::optional<std::string> old = file_hash_[f];
      if (auto d = r.file_done.find(f); d != r.file_done.end()) old = d->second;
      const auto begun = r.file_begun.find(f);
      if (begun != r.file_begun.end()) ++t->kill_during_file_write;
      if (!testing::FilesStartingWith(path.parent_path().string(), f + ".txt.jotwick-").empty()) {
        ++t->file_tmp_left;
      }

      const std::optional<std::string> text = ReadWhole(path);
      if (!text) {
        EXPECT_FALSE(old) << "run " << run << ": file " << f << " vanished";
        continue;
      }
      EXPECT_TRUE(!text->empty() && IsWholePattern(*text))
          << "run " << run << ": file " << f << " is torn (" << text->size() << " bytes)";
      const std::string h = HashText(*text);
      if (old && h == *old) {
        ++t->file_old;
      } else if (begun != r.file_begun.end() && h == begun->second) {
        ++t->file_new;
      } else {
        ADD_FAILURE() << "run " << run << ": file " << f
                      << " holds neither its last saved nor the save in flight";
      }
      file_hash_[f] = h;
    }
  }

  testing::TempDir tmp_{"jotwick-crash"};
  std::string dir_;
  std::optional<std::string> state_hash_;   // what the last check found
  std::optional<std::string> closed_hash_;  // likewise
  std::map<std::string, std::optional<std::string>> file_hash_;
};

// Each shard kills the child this often; four shards make 1000 kills.
constexpr int kKillsPerShard = 250;

TEST_P(CrashConsistency, StateAndFilesSurviveKills) {
  const int shard = GetParam();
  std::mt19937 rng(20261215u + static_cast<unsigned>(shard));
  // One kill in ten lands during start-up (while the last crash's state
  // loads); of the others, half land in the first 200 ms of editing and
  // half as long after the run's first finished write, which spans
  // several state writes and often a file save.
  std::uniform_int_distribution<int> delay_us(0, 200000);
  std::uniform_int_distribution<int> twentieth(0, 19);
  Tally t;
  for (int k = 0; k < kKillsPerShard && !HasFatalFailure(); ++k) {
    const int run = shard * kKillsPerShard + k;
    const int pick = twentieth(rng);
    const KillFrom from = pick < 2    ? KillFrom::kSpawn
                          : pick < 11 ? KillFrom::kStarted
                                      : KillFrom::kFirstWrite;
    const auto delay =
        std::chrono::microseconds(delay_us(rng) / (from == KillFrom::kSpawn ? 2 : 1));
    std::string messages;
    std::vector<std::pair<size_t, Clock::time_point>> arrived;
    Clock::time_point killed_at = Clock::now();
    if (!RunAndKill(run, rng(), delay, from, &messages, &arrived, &killed_at)) break;
    ++t.kills;
    Report r;
    const std::string bad = r.Parse(messages, arrived);
    ASSERT_EQ(bad, "") << "run " << run;
    CheckState(run, r, killed_at, &t);
    CheckClosed(run, r, &t);
    CheckFiles(run, r, &t);
  }
  EXPECT_EQ(t.kills, kKillsPerShard);
  std::printf(
      "shard %d: kills=%d before_any_write=%d state_last_finished=%d state_just_renamed=%d "
      "kill_during_state_write=%d state_tmp_left=%d file_old=%d file_new=%d "
      "kill_during_file_write=%d file_tmp_left=%d closed_unchanged=%d "
      "closed_last_finished=%d closed_just_renamed=%d kill_during_closed_write=%d "
      "journal_left=%d journal_torn_tail=%d\n",
      shard, t.kills, t.before_any_write, t.state_last_finished, t.state_just_renamed,
      t.kill_during_state_write, t.state_tmp_left, t.file_old, t.file_new,
      t.kill_during_file_write, t.file_tmp_left, t.closed_unchanged, t.closed_last_finished,
      t.closed_just_renamed, t.kill_during_closed_write, t.journal_left, t.journal_torn_tail);
}

INSTANTIATE_TEST_SUITE_P(Shards, CrashConsistency, ::testing::Range(0, 4));

}  // namespace
}  // namespace jotwick::crash
