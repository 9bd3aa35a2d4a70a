// The advisory lock that keeps two primary instances, in different sessions,
// from sharing one state directory.
#pragma once

#include <string>

#include "base/status.h"

namespace jotwick::shell {

// Holds an exclusive flock on "<dir>/jotwick.lock" while alive. Not copyable;
// moving hands the lock over. The lock ends with the process at the latest,
// so a crash never leaves it behind.
class InstanceLock {
 public:
  // Fails at once (never waits) when another process holds the lock:
  // "jotwick: another instance is using <dir>".
  static Result<InstanceLock> Acquire(const std::string& dir);

  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;  // owned; -1 once moved from
};

}  // namespace jotwick::shell
