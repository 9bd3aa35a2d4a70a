// One background thread that writes the newest of the values handed to it.
// Each value is a whole (a workspace, a list of closed tabs), so a value not
// taken yet is simply replaced by a newer one: any number of hand-overs
// during one write cost one more write. A value whose write failed is tried
// again, after a delay that doubles from Hooks::retry_first up to
// Hooks::retry_max, until it is written or a newer one replaces it (which is
// written at once). Used by the state store and the closed-tabs store.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace jotwick::store {

// Threads: Hand, Close, Flush and handed() from any thread (Flush never
// from a hook); the hooks run on the writer thread only, one at a time,
// never with `mu_` held. Guarded by `mu_`: `pending_`, `retry_`,
// `retry_delay_`, `closed_`, `handed_`, `quiet_armed_`, `flush_asked_`,
// `flush_done_`, `flush_ok_`, `tried_since_ask_`, `tried_at_close_`,
// `retried_`, `finished_`, `failed_at_end_`.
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
    // The first delay before a failed value (see Retry) is tried again; it
    // doubles with each failure in a row, up to `retry_max`.
    std::chrono::milliseconds retry_first{500};
    std::chrono::milliseconds retry_max{30000};
    // Tests only: told each delay before the writer waits it.
    std::function<void(std::chrono::milliseconds)> retry_planned;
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

  // From `write`: writing `value` failed; it is tried again after the next
  // delay, unless a newer value comes first.
  void Retry(T value) {
    std::lock_guard<std::mutex> lock(mu_);
    retry_delay_ = retry_delay_.count() == 0 ? hooks_.retry_first
                                             : std::min(retry_delay_ * 2, hooks_.retry_max);
    retry_ = std::move(value);
    retried_ = true;
  }

  // Tries a value waiting for its retry at once, and waits until every
  // value handed over before the call has been tried. True when nothing is
  // left to retry, i.e. the newest value is written.
  bool Flush() {
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t mine = ++flush_asked_;
    tried_since_ask_ = false;
    cv_.notify_one();
    done_cv_.wait(lock, [&] { return flush_done_ >= mine || finished_; });
    return flush_done_ >= mine ? flush_ok_ : !failed_at_end_;
  }

  // Writes the value still pending (or tries the one waiting for a retry
  // once more), runs the closing hook and ends the thread. Later hand-overs
  // are refused. Safe to call more than once.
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
  // Writes `value` with `mu_` released. REQUIRES: `lock` holds mu_.
  void WriteUnlocked(std::unique_lock<std::mutex>& lock, T value) {
    quiet_armed_ = false;
    tried_since_ask_ = true;
    if (closed_) tried_at_close_ = true;
    retried_ = false;
    lock.unlock();
    hooks_.write(std::move(value));
    lock.lock();
    if (!retried_) {
      retry_delay_ = std::chrono::milliseconds(0);  // written: the next failure starts over
    } else if (hooks_.retry_planned) {
      const auto delay = retry_delay_;
      lock.unlock();
      hooks_.retry_planned(delay);
      lock.lock();
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      const auto ready = [this] {
        return pending_.has_value() || closed_ || flush_asked_ != flush_done_;
      };
      if (!ready()) {
        if (retry_) {
          if (!cv_.wait_for(lock, retry_delay_, ready)) {
            T value = std::move(*retry_);
            retry_.reset();
            WriteUnlocked(lock, std::move(value));
          }
          continue;
        }
        if (quiet_armed_ && hooks_.quiet) {
          if (!cv_.wait_for(lock, hooks_.quiet_after, ready)) {
            quiet_armed_ = false;
            lock.unlock();
            hooks_.quiet();
            lock.lock();
          }
          continue;
        }
        cv_.wait(lock, ready);
      }
      if (pending_) {
        // A newer value replaces the one waiting for its retry.
        retry_.reset();
        T value = std::move(*pending_);
        pending_.reset();
        WriteUnlocked(lock, std::move(value));
        continue;
      }
      // A flush, or the close, tries a failed value once more at once.
      if (retry_ && ((flush_asked_ != flush_done_ && !tried_since_ask_) ||
                     (closed_ && !tried_at_close_))) {
        T value = std::move(*retry_);
        retry_.reset();
        WriteUnlocked(lock, std::move(value));
        continue;
      }
      if (flush_asked_ != flush_done_) {
        flush_done_ = flush_asked_;
        flush_ok_ = !retry_.has_value();
        done_cv_.notify_all();
        continue;
      }
      // Closed, and everything written or tried once more.
      failed_at_end_ = retry_.has_value();
      retry_.reset();
      lock.unlock();
      if (hooks_.closing) hooks_.closing();
      lock.lock();
      finished_ = true;
      done_cv_.notify_all();
      return;
    }
  }

  const Hooks hooks_;
  mutable std::mutex mu_;
  std::condition_variable cv_;       // wakes the writer
  std::condition_variable done_cv_;  // wakes Flush
  std::optional<T> pending_;
  std::optional<T> retry_;  // failed, to be tried again after retry_delay_
  // 0 while the last write succeeded, else the delay before its retry.
  std::chrono::milliseconds retry_delay_{0};
  bool retried_ = false;         // the write in progress called Retry
  bool tried_at_close_ = false;  // a write began after Close
  bool closed_ = false;
  bool finished_ = false;  // the thread has ended
  bool failed_at_end_ = false;  // its last value was not written
  bool quiet_armed_ = false;
  uint64_t handed_ = 0;
  uint64_t flush_asked_ = 0, flush_done_ = 0;
  bool flush_ok_ = true;
  bool tried_since_ask_ = true;  // a write began since the last Flush asked
  std::once_flag join_once_;
  std::thread thread_;  // last: starts once everything above is in place
};

}  // namespace jotwick::store
