#include "core/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "core/large_buffer.h"
#include "core/path.h"
#include "core/quoting.h"

namespace jotwick::core {
namespace {

// Orders the saves of one target: each caller draws a ticket on arrival and
// is served in ticket order, so two saves racing for the same temporary file
// neither trample each other nor finish out of order.
class TargetQueue {
 public:
  static TargetQueue& Get() {
    static TargetQueue* q = new TargetQueue();  // never destroyed: used at exit
    return *q;
  }

  class Turn {
   public:
    Turn(TargetQueue* q, std::string key) : q_(q), key_(std::move(key)) { q_->Enter(key_); }
    ~Turn() { q_->Leave(key_); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    TargetQueue* q_;
    std::string key_;
  };

  // The saves that hold or wait for the turn of `key`.
  size_t InLine(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = lines_.find(key);
    return it == lines_.end() ? 0 : static_cast<size_t>(it->second.next - it->second.serving);
  }

 private:
  struct Line {
    uint64_t next = 0;     // the ticket the next arrival draws
    uint64_t serving = 0;  // the ticket whose save may run
    std::condition_variable cv;
  };

  void Enter(const std::string& key) {
    std::unique_lock<std::mutex> lock(mu_);
    Line& line = lines_[key];
    const uint64_t ticket = line.next++;
    line.cv.wait(lock, [&] { return line.serving == ticket; });
  }
  void Leave(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = lines_.find(key);
    Line& line = it->second;
    ++line.serving;
    if (line.serving == line.next) {
      lines_.erase(it);  // nobody waiting: keep the map small
    } else {
      line.cv.notify_all();
    }
  }

  std::mutex mu_;
  std::map<std::string, Line> lines_;  // guarded by mu_; std::map keeps Line addresses stable
};

// One name per file for the ordering of saves: the real directory (so that
// two spellings of one place share a queue) and the target's last element.
std::string TargetKey(const std::string& dir, const std::string& target) {
  char buf[PATH_MAX];
  std::string key = ::realpath(dir.c_str(), buf) != nullptr ? std::string(buf) : dir;
  const size_t slash = target.rfind('/');
  key += '/';
  key += slash == std::string::npos ? target : target.substr(slash + 1);
  return key;
}

// The name the new text is written under before it replaces the target.
// Saves of one target take turns, so one fixed name per target suffices.
std::string TempNameFor(const std::string& target) { return target + ".jotwick.tmp"; }

// The permission bits of the regular file at `path`, or -1 when there is none.
int ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace

Result<std::string> OpenFile(std::string_view path) {
  const std::string p = ExpandHome(path);
  // O_NONBLOCK: opening a FIFO must not wait for a writer. Read-only, so the
  // file's bytes and permission bits stay as they are.
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Status::Wrap("open", Status::FromErrno("open", p, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Status::Wrap("open", Status::FromErrno("read", p, err));
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Status::Error("open: read " + p + ": not a regular file");
  }
  std::string data;
  if (S_ISREG(st.st_mode) && st.st_size > 0) ReserveLarge(&data, static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Status::Wrap("open", Status::FromErrno("read", p, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (IsBinaryData(data)) {
    return Status::Error("open: " + QuoteText(BaseName(p)) +
                         " looks like a binary file — only text files are supported");
  }
  return data;
}

Status SaveFile(std::string_view path, std::string_view text, FileSystem* fs,
                const std::function<void()>& while_ordered) {
  const std::string target = ExpandHome(path);
  const std::string dir = DirName(target);
  if (Status st = fs->MkdirAll(dir, 0755); !st.ok()) {
    return Status::Wrap("save: create directory " + dir, st);
  }
  const std::string tmp = TempNameFor(target);
  TargetQueue::Turn turn(&TargetQueue::Get(), TargetKey(dir, target));

  // The temporary file is flushed to the disk before the rename, so that
  // the rename never puts a file in place whose bytes are not yet stored. A
  // replaced file keeps its permission bits.
  const int keep_mode = ModeOf(target);
  const Status written = keep_mode >= 0
                             ? fs->WriteFileSynced(tmp, text, static_cast<mode_t>(keep_mode),
                                                   FileSystem::CreateMode::kExact)
                             : fs->WriteFileSynced(tmp, text, 0644, FileSystem::CreateMode::kLessUmask);
  if (!written.ok()) return Status::Wrap("save: write temp file", written);
  if (Status st = fs->Rename(tmp, target); !st.ok()) {
    fs->Remove(tmp);
    return Status::Wrap("save: rename to " + target, st);
  }
  // The rename itself lives in the directory; syncing it makes the new name
  // survive a crash. Failing here loses nothing already reported, so it is
  // not an error.
  fs->SyncDir(dir);
  if (while_ordered) while_ordered();
  return Status();
}

size_t SavesInLineForTesting(std::string_view path) {
  const std::string target = ExpandHome(path);
  return TargetQueue::Get().InLine(TargetKey(DirName(target), target));
}

}  // namespace jotwick::core
