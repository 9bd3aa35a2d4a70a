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
#include "core/fs.h"
#include "core/storage.h"

namespace jotwick::bench {
namespace {

using core::FileSystem;
using core::Storage;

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

// The writes happen on the store's writer thread: wall-clock time counts.
BENCHMARK(BM_StoreWrite)
    ->Arg(kSizesMB[0])->Arg(kSizesMB[1])->Arg(kSizesMB[2])->ArgName("MB")
    ->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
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
