#include "shell/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace jotwick::shell {

Result<InstanceLock> InstanceLock::Acquire(const std::string& dir) {
  const std::string path = dir + "/jotwick.lock";
  // The lock file is never written: its existence is meaningless, only the
  // flock on it counts, so a stale file from a crash does no harm.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Status::Wrap("jotwick: instance lock", Status::FromErrno("open", path, errno));
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    close(fd);
    if (err == EWOULDBLOCK) return Status::Error("jotwick: another instance is using " + dir);
    return Status::Wrap("jotwick: instance lock", Status::FromErrno("flock", path, err));
  }
  return InstanceLock(fd);
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);  // closing the last descriptor drops the flock
}

}  // namespace jotwick::shell
