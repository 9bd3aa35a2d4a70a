// The state store: resolves and creates the state directory, loads the state
// file once at start, and writes the newest snapshot in the background.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "core/model.h"
#include "core/status.h"

namespace jotwick::core {

// The state directory: the user's configuration directory ($XDG_CONFIG_HOME
// when it is an absolute path, else $HOME/.config) joined with "jotwick".
// "jotwick: cannot determine config dir: $HOME is not defined" when there is
// none.
Result<std::string> StateDir();

// Threads: any thread may call Save, LastError and Dir; Load is called once
// before the first Save; the writer thread (SyncWriter) is the only one that
// touches the state file and its temporary files.
// Constant after construction: fs_, dir_, file_. mu_ guards last_err_
// only; qmu_ guards queue_ and closed_.
class Storage {
 public:
  // Resolves and creates the state directory (0700; an existing one loses
  // any group and other access) and starts the writer thread.
  static Result<std::unique_ptr<Storage>> NewStorage();
  // A store whose state directory is `dir` (created like the real one).
  // NewStorage uses it with the state directory; tests use it with a
  // temporary directory and a file system that injects faults (`fs` must
  // outlive the store).
  static Result<std::unique_ptr<Storage>> OpenAt(std::string dir,
                                                 FileSystem* fs = FileSystem::Real());
  ~Storage();  // Close()s when still open

  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // The state file's state; the first-start state when missing or unparsable.
  // Only the process that holds the state directory calls it: it also
  // removes the temporary files a crash left, which in any other process
  // could be the running window's write in progress.
  Result<State> Load();
  // Non-blocking, drop-oldest hand-over of a snapshot. Refused quietly after Close.
  void Save(State snapshot);
  // Writes the newest pending snapshot and stops the writer thread.
  void Close();
  // The text of the most recent write's error; ok when it succeeded.
  Status LastError() const;
  const std::string& Dir() const { return dir_; }
  // The file system the store writes through. The service saves user files
  // through it too, so that one seam injects faults into both.
  FileSystem* fs() const { return fs_; }
  // Where Load kept a state file it could not use, "" when it kept none.
  // Read after Load, on the thread that called it.
  const std::string& KeptPath() const { return kept_path_; }

  // The versions of the snapshots waiting in the queue, oldest first.
  std::vector<int64_t> PendingVersionsForTesting() const;

  static constexpr size_t kQueueCapacity = 64;

 private:
  Storage(FileSystem* fs, std::string dir);

  void SyncWriter();
  void AtomicWrite(const State& s);
  void SetErr(Status err);
  // Keeps the state file that Load could not use under a name of its own;
  // answers that name.
  Result<std::string> KeepUnusable();
  // Load's part: keeps the unusable file now, or leaves it to the first write.
  void KeepAtLoad();

  FileSystem* const fs_;
  const std::string dir_;
  const std::string file_;

  mutable std::mutex mu_;
  Status last_err_;  // guarded by mu_

  mutable std::mutex qmu_;
  std::condition_variable qcv_;
  std::deque<State> queue_;  // guarded by qmu_
  bool closed_ = false;      // guarded by qmu_

  // Set by Load when the state file exists but could not be used and could
  // not be kept there and then; the first write keeps it before replacing it.
  std::atomic<bool> keep_unusable_{false};
  std::string kept_path_;  // written by Load only, before the first Save

  std::once_flag join_once_;
  std::thread writer_;
};

}  // namespace jotwick::core
