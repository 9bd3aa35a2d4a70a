// The state store: what one durable write of a 1, 10 and 100 MB workspace
// costs against the same write without flushing to stable storage (the
// "vs_no_flush" counter), and how
// many file writes a burst of 1000 hand-overs of a ~20 MB workspace leads to.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "bench/core_workspace.h"
#include "bench/peers.h"
#include "core/state_json.h"
#include "store/fs.h"
#include "store/journal.h"
#include "store/storage.h"

namespace jotwick::bench {
namespace {

using store::FileSystem;
using store::Storage;

// Tabs of 100 KB: ten to the MB.
const core::State& Workspace(int64_t mb = 20) {
  static std::map<int64_t, core::State> made;
  auto it = made.find(mb);
  if (it == made.end()) it = made.emplace(mb, MakeWorkspace(static_cast<size_t>(mb) * 10)).first;
  return it->second;
}

// Counts the state-file writes; optionally skips the flushes, as the peer
// that shows what durability costs.
class CountingFs : public FileSystem {
 public:
  explicit CountingFs(bool sync) : sync_(sync) {}
  Status CreateFileSynced(const std::string& path, std::string_view data, mode_t mode) override {
    ++writes_;
    if (sync_) return FileSystem::CreateFileSynced(path, data, mode);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Status::FromErrno("open", path, errno);
    size_t off = 0;
    while (off < data.size()) {
      const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(fd);
    return Status();
  }
  Status SyncDir(const std::string& dir) override {
    return sync_ ? FileSystem::SyncDir(dir) : Status();
  }
  int writes() const { return writes_.load(); }

 private:
  const bool sync_;
  std::atomic<int> writes_{0};
};

// A directory on the build's disk (not a memory file system), so that the
// flushes cost what they cost for the user.
}  // namespace

std::string BenchDir() {
  static const std::string dir = [] {
    char tmpl[] = "core-store-bench-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    return d ? std::string(d) : std::string("core-store-bench");
  }();
  return dir;
}

namespace {

// One hand-over and Close: encode, write, flush the file and the folder,
// rename; the peer is the same write without the flushes.
void BM_StoreWrite(benchmark::State& st) {
  const core::State& workspace = Workspace(st.range(0));
  CountingFs durable(true), unflushed(false);
  auto write_through = [&workspace](FileSystem* fs) -> Timed {
    return [&workspace, fs] {
      const auto t0 = std::chrono::steady_clock::now();
      auto s = Storage::OpenAt(BenchDir(), fs);
      if (!s.ok()) return -1.0;
      (*s)->Save(workspace);
      (*s)->Close();
      if (!(*s)->LastError().ok()) return -1.0;
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
  };
  TimeAgainstPeers(st, write_through(&durable), {{"no_flush", write_through(&unflushed)}});
}

// 1000 hand-overs as fast as they come, then Close: the writes they cost,
// and the time of one hand-over.
void BM_BurstOfHandOvers(benchmark::State& st) {
  CountingFs fs(true);
  int64_t bursts = 0;
  for (auto _ : st) {
    auto s = Storage::OpenAt(BenchDir(), &fs);
    if (!s.ok()) {
      st.SkipWithError(s.status().message().c_str());
      break;
    }
    for (int i = 0; i < 1000; ++i) {
      core::State snap = Workspace();
      snap.version = i;
      (*s)->Save(std::move(snap));
    }
    st.PauseTiming();  // the Close is the writes, not the hand-overs
    (*s)->Close();
    st.ResumeTiming();
    ++bursts;
  }
  st.counters["writes_per_1000_handovers"] =
      static_cast<double>(fs.writes()) / static_cast<double>(bursts);
  st.counters["handover_us"] = benchmark::Counter(
      static_cast<double>(bursts) * 1000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A start that replays a journal of 3000 batches of one key each, typed
// all over one 20 MB tab (what a crash leaves after a long session without
// a pause): Load, and the same Load of the same workspace without a journal
// (the state file holding it all) as the peer, "vs_no_journal".
void BM_LoadWithJournal(benchmark::State& st) {
  const std::string with = BenchDir() + "/with-journal", without = BenchDir() + "/without-journal";
  std::filesystem::create_directories(with);
  std::filesystem::create_directories(without);
  core::State start;
  start.tabs.push_back(core::NewTab("big"));
  start.tabs[0].body = NoteText(20u << 20);
  start.version = 1;
  const auto write = [](const std::string& path, const std::string& bytes) {
    return store::FileSystem::Real()->CreateFileSynced(path, bytes, 0600).ok();
  };
  std::filesystem::remove(with + "/state.json");
  std::filesystem::remove(with + "/state.json.journal");
  if (!write(with + "/state.json", core::EncodeState(start, core::Layout::kIndented))) {
    return st.SkipWithError("cannot write the state file");
  }
  std::string journal;
  store::AppendJournalHeader(store::IdentityOf(store::FileSystem::Real(), with + "/state.json").value(), &journal);
  core::State now = start;
  int64_t length = core::Utf16Length(now.tabs[0].body.str());
  uint64_t seed = 1;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Between characters: the start of an ASCII run.
    const std::string& text = now.tabs[0].body.str();
    size_t byte = text.find(' ', (seed >> 33) % text.size());
    if (byte == std::string::npos) byte = 0;
    const int64_t at = core::Utf16Length(std::string_view(text).substr(0, byte));
    core::State next = now;
    std::string edited;
    edited.reserve(text.size() + 1);
    edited.append(text, 0, byte).append("k").append(text, byte);
    next.tabs[0].body = core::SharedText::Edited(std::move(edited), now.tabs[0].body, length, {{at, at, "k"}},
                                                 length + 1);
    ++length;
    store::AppendJournalRecords(now, next, &journal);
    now = std::move(next);
  }
  std::filesystem::remove(without + "/state.json");
  if (!write(with + "/state.json.journal", journal) ||
      !write(without + "/state.json", core::EncodeState(now, core::Layout::kIndented))) {
    return st.SkipWithError("cannot write the workspace");
  }
  const Storage::OnDisk check = Storage::ReadOnDisk(FileSystem::Real(), with);
  if (check.replay.outcome != store::JournalReplay::Outcome::kApplied || !(check.state.tabs[0].body == now.tabs[0].body)) {
    return st.SkipWithError("the journal does not replay to the workspace");
  }
  const auto load = [](const std::string& dir) -> Timed {
    return [dir] {
      const auto t0 = std::chrono::steady_clock::now();
      auto s = Storage::OpenAt(dir);
      if (!s.ok()) return -1.0;
      Result<core::State> got = (*s)->Load();
      if (!got.ok() || got->tabs.size() != 1) return -1.0;
      // The store closes unwritten: it was handed nothing.
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
  };
  TimeAgainstPeers(st, load(with), {{"no_journal", load(without)}});
}

// The writes happen on the store's writer thread: wall-clock time counts.
BENCHMARK(BM_StoreWrite)
    ->Arg(kSizesMB[0])->Arg(kSizesMB[1])->Arg(kSizesMB[2])->ArgName("MB")
    ->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
BENCHMARK(BM_LoadWithJournal)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_BurstOfHandOvers)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace jotwick::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string dir = jotwick::bench::BenchDir();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
