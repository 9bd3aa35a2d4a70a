// Ours and its peers timed in the same iterations on the same input. The
// benchmark's time is ours; each peer's shows as the counter "vs_<peer>",
// our time over the peer's (below 1: ours is faster), so no ratio has to be
// worked out from the report by hand. Benchmarks using it set
// UseManualTime().
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace jotwick::bench {

// One timed run: the seconds it took, or a negative number when it failed.
using Timed = std::function<double()>;

// Times the whole of `work`.
inline Timed Timing(std::function<void()> work) {
  return [work = std::move(work)] {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
}

struct Peer {
  std::string name;
  Timed run;
};

inline void TimeAgainstPeers(benchmark::State& st, const Timed& ours,
                             const std::vector<Peer>& peers) {
  double ours_s = 0;
  std::vector<double> peer_s(peers.size(), 0);
  for (auto _ : st) {
    const double t = ours();
    if (t < 0) return st.SkipWithError("ours failed");
    st.SetIterationTime(t);
    ours_s += t;
    for (size_t i = 0; i < peers.size(); ++i) {
      const double p = peers[i].run();
      if (p < 0) return st.SkipWithError(("peer " + peers[i].name + " failed").c_str());
      peer_s[i] += p;
    }
  }
  for (size_t i = 0; i < peers.size(); ++i) {
    if (peer_s[i] > 0) st.counters["vs_" + peers[i].name] = ours_s / peer_s[i];
  }
}

}  // namespace jotwick::bench
