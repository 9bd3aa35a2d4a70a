/*
 * Runs each function on a thread of its own and joins that thread either in a later Start, once
 * its done flag is set, or in StopAll.
 */
#include "share/share_tasks.h"

#include <utility>

namespace jotwick::share {

void ShareTasks::StopAll() {
  std::list<Task> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    all.swap(tasks_);
  }
  // Every stop is requested before the first join, so the tasks wind down side by side.
  for (Task& t : all) t.stop.request_stop();
  for (Task& t : all) t.thread.join();
}

void ShareTasks::Start(std::stop_source stop, std::function<void()> fn) {
  std::list<Task> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) {
      stop.request_stop();
      return;
    }
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      // Taken before the splice, which relinks the node into finished, where ++it would then carry
      // on.
      auto next = std::next(it);
      if (it->done->load(std::memory_order_acquire)) finished.splice(finished.end(), tasks_, it);
      it = next;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back(Task{std::move(stop), done, std::thread([fn = std::move(fn), done] {
                            fn();
                            done->store(true, std::memory_order_release);
                          })});
  }
  // Joining outside the lock: these have ended or are about to return.
  for (Task& t : finished) t.thread.join();
}

}  // namespace jotwick::share
