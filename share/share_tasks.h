// The background tasks of the service's shares and receives, kept so that
// none outlives the service that runs it.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace jotwick::share {

// Threads: Start and the destructor may be called from any thread.
// Guarded by `mu_`: `tasks_`, `stopped_`.
class ShareTasks {
 public:
  ShareTasks() = default;
  ShareTasks(const ShareTasks&) = delete;
  ShareTasks& operator=(const ShareTasks&) = delete;
  ~ShareTasks() { StopAll(); }

  // Runs `fn` on a thread of its own; `stop` is the task's cancellation,
  // owned by the caller as much as by the task. Finished tasks are reaped
  // here, so the list holds only tasks that may still be running. After
  // StopAll nothing is started: `stop` is requested and `fn` dropped.
  void Start(std::stop_source stop, std::function<void()> fn);

  // Requests a stop of every task still running and waits for all of them;
  // afterwards none can emit an event or touch the workspace.
  void StopAll();

 private:
  struct Task {
    std::stop_source stop;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  std::mutex mu_;
  std::list<Task> tasks_;
  bool stopped_ = false;
};

}  // namespace jotwick::share
