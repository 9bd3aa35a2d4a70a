#include "store/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/large_buffer.h"

namespace jotwick::store {
namespace {

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of `data` to `fd`; 0, or the errno of the failed write.
int WriteAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

Status FileSystem::ReadFile(const std::string& path, std::string* out, int* err) {
  *err = 0;
  const int fd = OpenRetry(path.c_str(), O_RDONLY);
  if (fd < 0) {
    *err = errno;
    return Status::FromErrno("open", path, *err);
  }
  out->clear();
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    base::ReserveLarge(out, static_cast<size_t>(st.st_size));
  }
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      ::close(fd);
      return Status::FromErrno("read", path, *err);
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return Status();
}

Status FileSystem::Stat(const std::string& path, bool follow, struct stat* st) {
  const int r = follow ? ::stat(path.c_str(), st) : ::lstat(path.c_str(), st);
  if (r != 0) return Status::FromErrno(follow ? "stat" : "lstat", path, errno);
  return Status();
}

Status FileSystem::MkdirAll(const std::string& path, mode_t mode) {
  // Every prefix ending before a "/", then the path itself.
  std::vector<std::string> prefixes;
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') prefixes.push_back(path.substr(0, i));
  }
  prefixes.push_back(path);
  for (const std::string& p : prefixes) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Status::FromErrno("mkdir", p, ENOTDIR);
      continue;
    }
    if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST) {
      return Status::FromErrno("mkdir", p, errno);
    }
  }
  return Status();
}

Status FileSystem::RestrictToOwner(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Status::FromErrno("stat", dir, errno);
  if ((st.st_mode & 077) == 0) return Status();
  if (::chmod(dir.c_str(), st.st_mode & 0700) != 0) return Status::FromErrno("chmod", dir, errno);
  return Status();
}

Status FileSystem::ListDir(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Status::FromErrno("open", dir, errno);
  while (const struct dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names->emplace_back(n);
  }
  ::closedir(d);
  return Status();
}

Status FileSystem::CreateFileSynced(const std::string& path, std::string_view data, mode_t mode) {
  // Private until it has its exact bits: outsiders learn nothing from a
  // file that is not finished yet.
  const int fd = OpenRetry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return Status::FromErrno("open", path, errno);
  // From here on the file is ours: every failure removes it again.
  auto fail = [&](const char* op, int e) {
    ::close(fd);
    ::unlink(path.c_str());
    return Status::FromErrno(op, path, e);
  };
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  if (const int e = WriteAll(fd, data); e != 0) return fail("write", e);
  // The bytes must be on the disk before a rename makes them the file's;
  // otherwise a power loss can leave an empty or torn file in its place.
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return Status::FromErrno("close", path, e);
  }
  return Status();
}

Status FileSystem::AppendSynced(const std::string& path, std::string_view data, mode_t mode) {
  const int fd = OpenRetry(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, mode);
  if (fd < 0) return Status::FromErrno("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return Status::FromErrno("stat", path, e);
  }
  // A journal holds private notes whatever the creation mask allowed.
  if ((st.st_mode & 07777) != mode) ::fchmod(fd, mode);
  auto fail = [&](const char* op, int e) {
    // Whole records or none: what this call wrote goes again.
    if (::ftruncate(fd, st.st_size) == 0) ::fdatasync(fd);
    ::close(fd);
    return Status::FromErrno(op, path, e);
  };
  if (const int e = WriteAll(fd, data); e != 0) return fail("write", e);
  // The records must be on the disk before the writer reports them written
  // and takes the next: a crash then tears at most the batch being written.
  if (::fdatasync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) return Status::FromErrno("close", path, errno);
  return Status();
}

Status FileSystem::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Status::FromErrno("rename", from, to, errno);
  return Status();
}

Status FileSystem::Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Status::FromErrno("remove", path, errno);
  return Status();
}

Status FileSystem::SyncDir(const std::string& dir) {
  const int fd = OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return Status::FromErrno("open", dir, errno);
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return Status::FromErrno("sync", dir, e);
  }
  ::close(fd);
  return Status();
}

Status FileSystem::KeepAs(const std::string& path, const std::string& keep, bool* exists) {
  *exists = false;
  // The kept copy holds the user's notes, whoever could read the original.
  auto make_private = [&keep] {
    struct stat st {};
    if (::lstat(keep.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(keep.c_str(), 0600);
    return Status();
  };
  // A second link keeps the state file in place until the new one replaces
  // it, so a crash in between loses neither.
  if (::link(path.c_str(), keep.c_str()) == 0) return make_private();
  if (errno == ENOENT) return Status();  // nothing there any more to keep
  if (errno == EEXIST) {
    *exists = true;
    return Status::FromErrno("link", path, keep, errno);
  }
  // Directories, and file systems without hard links: move it instead,
  // refusing to replace an earlier one.
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, keep.c_str(), RENAME_NOREPLACE) == 0) {
    return make_private();
  }
  *exists = errno == EEXIST;
  return Status::FromErrno("rename", path, keep, errno);
}

FileSystem* FileSystem::Real() {
  static FileSystem real;
  return &real;
}

}  // namespace jotwick::store
