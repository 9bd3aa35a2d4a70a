// A point where threads of the code under test stop until the test lets
// them on, so that a test can hold a write or a reply in progress.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace jotwick::testing {

// Threads that reach the gate are numbered from 1 as they arrive; those up
// to the limit pass, the others wait until it rises. Open unless made with
// a limit.
class Gate {
 public:
  static constexpr int kOpen = std::numeric_limits<int>::max();
  explicit Gate(int limit = kOpen) : limit_(limit) {}

  // Called where threads are to stop: returns once this arrival may pass.
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    const int mine = Arrive();
    cv_.wait(lock, [&] { return mine <= limit_; });
  }
  // The same, but gives up waiting after `timeout`, so that a test that
  // fails before it opens the gate cannot hang the thread held there.
  void PassWithin(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    const int mine = Arrive();
    cv_.wait_for(lock, timeout, [&] { return mine <= limit_; });
  }

  // Lets the first `n` arrivals pass.
  void Allow(int n) {
    std::lock_guard<std::mutex> lock(mu_);
    limit_ = n;
    cv_.notify_all();
  }
  void Open() { Allow(kOpen); }
  // Holds every arrival from now on (and those held already).
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    limit_ = std::min(limit_, arrived_);
  }

  int arrived() {
    std::lock_guard<std::mutex> lock(mu_);
    return arrived_;
  }
  // Waits (at most `timeout`) until `n` threads have arrived.
  bool WaitArrived(int n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return arrived_ >= n; });
  }
  // Waits (at most `timeout`) until a thread is held at the gate.
  bool WaitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return arrived_ > limit_; });
  }

 private:
  int Arrive() {
    const int mine = ++arrived_;
    cv_.notify_all();
    return mine;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int limit_;        // guarded by mu_
  int arrived_ = 0;  // guarded by mu_
};

}  // namespace jotwick::testing
