// The state store: resolves and creates the state directory, loads the state
// file once at start, and writes the newest snapshot in the background.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/model.h"
#include "core/status.h"

namespace jotwick::core {

// The state directory: the user's configuration directory joined with
// "jotwick". "jotwick: cannot determine config dir: $HOME is not defined"
// when there is none.
Result<std::string> StateDir();

class Storage {
 public:
  // Resolves and creates the state directory and starts the writer thread.
  static Result<std::unique_ptr<Storage>> NewStorage();
  ~Storage();  // Close()s when still open

  // The state file's state; the first-start state when missing or unparsable.
  Result<State> Load();
  // Non-blocking, drop-oldest hand-over of a snapshot. Refused quietly after Close.
  void Save(State snapshot);
  // Writes the newest pending snapshot and stops the writer thread.
  void Close();
  // The text of the most recent write's error; ok when it succeeded.
  Status LastError() const;
  const std::string& Dir() const { return dir_; }

  // (private members are the implementation's)
 private:
  Storage() = default;
  std::string dir_;
  std::string file_;
};

}  // namespace jotwick::core
