#include "core/fs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/large_buffer.h"

namespace jotwick::core {
namespace {

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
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
    ReserveLarge(out, static_cast<size_t>(st.st_size));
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

Status FileSystem::WriteFileSynced(const std::string& path, std::string_view data, mode_t mode) {
  const int fd = OpenRetry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return Status::FromErrno("open", path, errno);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return Status::FromErrno("write", path, e);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The bytes must be on the disk before the rename makes them the state
  // file; otherwise a power loss can leave an empty or torn state file.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return Status::FromErrno("sync", path, e);
  }
  if (::close(fd) != 0) return Status::FromErrno("close", path, errno);
  return Status();
}

Status FileSystem::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Status::FromErrno("rename", from, to, errno);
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
  // A second link keeps the state file in place until the new one replaces
  // it, so a crash in between loses neither.
  if (::link(path.c_str(), keep.c_str()) == 0) return Status();
  if (errno == ENOENT) return Status();  // nothing there any more to keep
  if (errno == EEXIST) {
    *exists = true;
    return Status::FromErrno("link", path, keep, errno);
  }
  // Directories, and file systems without hard links: move it instead,
  // refusing to replace an earlier one.
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, keep.c_str(), RENAME_NOREPLACE) == 0) {
    return Status();
  }
  *exists = errno == EEXIST;
  return Status::FromErrno("rename", path, keep, errno);
}

FileSystem* FileSystem::Real() {
  static FileSystem real;
  return &real;
}

std::string CleanPath(std::string_view p) {
  const bool rooted = !p.empty() && p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view e = p.substr(i, j - i);
    if (e.empty() || e == ".") {
      // dropped
    } else if (e == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);  // a relative path may climb above its start
      }
    } else {
      parts.push_back(e);
    }
    i = j + 1;
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

}  // namespace jotwick::core
