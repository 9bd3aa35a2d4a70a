// One background thread that writes the newest of the values handed to it.
// Each value is a whole (a workspace, a list of closed tabs), so a value not
// taken yet is simply replaced by a newer one: any number of hand-overs
// during one write cost one more write. Used by the state store and the
// closed-tabs store.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace jotwick::core {

// Threads: Hand, Close and HandedForTesting from any thread; the hooks run
// on the writer thread only, one at a time, never with `mu_` held.
// Guarded by `mu_`: `pending_`, `closed_`, `handed_`, `quiet_armed_`.
template <typename T>
class LatestValueWriter {
 public:
  struct Hooks {
    // Writes one value: the newest handed over when the writer took it.
    std::function<void(T&&)> write;
    // Runs once when `quiet_after` has passed without a value since a
    // write that asked for it (`write` calls ArmQuiet).
    std::function<void()> quiet;
    std::chrono::milliseconds quiet_after{0};
    // Runs once on Close, after the last value was written.
    std::function<void()> closing;
  };

  explicit LatestValueWriter(Hooks hooks) : hooks_(std::move(hooks)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~LatestValueWriter() { Close(); }
  LatestValueWriter(const LatestValueWriter&) = delete;
  LatestValueWriter& operator=(const LatestValueWriter&) = delete;

  // Hands `value` over without waiting; a value not taken yet is replaced.
  // False, and the value dropped, once closed.
  bool Hand(T value) {
    std::optional<T> replaced;  // destroyed after the lock is released
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return false;
      replaced = std::exchange(pending_, std::move(value));
      ++handed_;
    }
    cv_.notify_one();
    return true;
  }

  // From `write`: the quiet hook is to run once no value has come for
  // `quiet_after`.
  void ArmQuiet() {
    std::lock_guard<std::mutex> lock(mu_);
    quiet_armed_ = true;
  }

  // Writes the value still pending, runs the closing hook and ends the
  // thread. Later hand-overs are refused. Safe to call more than once.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    }
    cv_.notify_one();
    std::call_once(join_once_, [this] {
      if (thread_.joinable()) thread_.join();
    });
  }

  // Hand-overs accepted so far.
  uint64_t handed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return handed_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      const auto ready = [this] { return pending_.has_value() || closed_; };
      if (quiet_armed_ && hooks_.quiet) {
        if (!cv_.wait_for(lock, hooks_.quiet_after, ready)) {
          quiet_armed_ = false;
          lock.unlock();
          hooks_.quiet();
          lock.lock();
          continue;
        }
      } else {
        cv_.wait(lock, ready);
      }
      if (pending_) {
        T value = std::move(*pending_);
        pending_.reset();
        quiet_armed_ = false;
        lock.unlock();
        hooks_.write(std::move(value));
        lock.lock();
        continue;
      }
      // Closed, and everything written.
      lock.unlock();
      if (hooks_.closing) hooks_.closing();
      return;
    }
  }

  const Hooks hooks_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> pending_;
  bool closed_ = false;
  bool quiet_armed_ = false;
  uint64_t handed_ = 0;
  std::once_flag join_once_;
  std::thread thread_;  // last: starts once everything above is in place
};

}  // namespace jotwick::core
