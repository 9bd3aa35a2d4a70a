#include "store/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/large_buffer.h"
#include "base/path.h"
#include "base/quoting.h"
#include "store/replace_file.h"

namespace jotwick::store {
namespace {

// Orders the saves of one target: each caller draws a ticket on arrival and
// is served in ticket order, so that the file ends with the text of the
// latest call, never of one that was overtaken.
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

  // True the first time it is asked for `key` in this process. The first
  // save of a target clears the temporary files a crash left beside it.
  bool FirstSaveOf(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    return saved_.insert(key).second;
  }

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
  std::set<std::string> saved_;        // guarded by mu_: the targets saved at least once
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

// The permission bits of the regular file at `path`, or -1 when there is none.
int ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// The process's file-creation mask, read without changing it (umask(2) can
// only be read by setting it, which would race with other threads).
mode_t CreationMask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

// Whether the kernel would follow the link described by `link` in the folder
// `dir` (fs.protected_symlinks): never out of a folder that is sticky and
// writable by others (/tmp), unless the link is ours or the folder owner's.
// Another user could have planted it there to send our note into a file of
// ours, such as ~/.ssh/authorized_keys. Not every system turns the rule on,
// so a save applies it itself.
bool MayFollow(FileSystem* fs, const std::string& dir, const struct stat& link) {
  struct stat folder;
  if (!fs->Stat(dir, /*follow=*/true, &folder).ok()) return true;  // the write fails there anyway
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

Status NotFollowed(const std::string& link, const std::string& dir) {
  return Status::Error("save: " + link + " is a link that another user made in the shared folder " + dir +
                           "; not following it",
                       Status::Kind::kRefused);
}

// What the link at `path` holds; "" when it cannot be read.
std::string LinkText(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Walks `path` one element at a time as the kernel resolves it, folders
// and links alike, and refuses at the first link the rule above does not
// let us follow: a link to a folder is as good as a link to the file (a
// planted /tmp/notes -> ~/.ssh makes /tmp/notes/authorized_keys ours to
// write). The walk ends well at a name that is not there yet, since the save
// makes what follows itself, and at anything it cannot read, where the save
// fails with the system's reason.
Status CheckLinksOnTheWay(FileSystem* fs, const std::string& path) {
  std::vector<std::string> left;  // the elements still to walk, the next last
  auto push = [&left](std::string_view p) {
    std::vector<std::string> parts;
    for (size_t i = 0; i <= p.size();) {
      size_t j = p.find('/', i);
      if (j == std::string_view::npos) j = p.size();
      if (j > i) parts.emplace_back(p.substr(i, j - i));
      i = j + 1;
    }
    left.insert(left.end(), parts.rbegin(), parts.rend());
  };
  // Holds no link, so ".." taken lexically is the kernel's "..".
  std::string at = !path.empty() && path[0] == '/' ? "/" : ".";
  push(path);
  for (int links = 0; !left.empty();) {
    const std::string name = std::move(left.back());
    left.pop_back();
    const std::string next = base::JoinPath(at, name);
    if (name == "." || name == "..") {
      at = next;
      continue;
    }
    struct stat st;
    if (!fs->Stat(next, /*follow=*/false, &st).ok()) return Status();
    if (!S_ISLNK(st.st_mode)) {
      at = next;
      continue;
    }
    if (!MayFollow(fs, at, st)) return NotFollowed(next, at);
    const std::string to = LinkText(next);
    if (to.empty() || ++links > 40) return Status();  // a loop: the save fails with ELOOP
    if (to[0] == '/') at = "/";
    push(to);
  }
  return Status();
}

// The file a save to `target` writes: the target itself, or, when it is a
// symbolic link, the file the link leads to, so that the link stays a link.
// A link whose file does not exist yet leads to where that file would be.
// The links are followed here, one at a time, because the temporary file
// must be made beside the file they lead to; every link on the way, in the
// folders too, must pass the rule for shared folders.
Result<std::string> FollowLinks(FileSystem* fs, const std::string& target) {
  if (Status st = CheckLinksOnTheWay(fs, target); !st.ok()) return st;
  std::string p = target;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (!fs->Stat(p, /*follow=*/false, &st).ok() || !S_ISLNK(st.st_mode)) return p;
    const std::string dir = base::DirName(p);
    // Checked again: a link can have been planted here since the walk.
    if (!MayFollow(fs, dir, st)) return NotFollowed(p, dir);
    const std::string to = LinkText(p);
    if (to.empty()) return p;
    p = to[0] == '/' ? base::CleanPath(to) : base::JoinPath(dir, to);
  }
  return p;  // a loop of links: the rename fails on it, and says so
}
}  // namespace

Result<std::string> OpenFile(std::string_view path) {
  const std::string p = base::ExpandHome(path);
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
    return Status::Error("open: read " + p + ": not a regular file", Status::Kind::kRefused);
  }
  std::string data;
  if (S_ISREG(st.st_mode) && st.st_size > 0) base::ReserveLarge(&data, static_cast<size_t>(st.st_size));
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
  if (base::IsBinaryData(data)) {
    return Status::Error("open: " + base::QuoteText(base::BaseName(p)) +
                         " looks like a binary file — only text files are supported",
                         Status::Kind::kRefused);
  }
  return data;
}

Status SaveFile(std::string_view path, std::string_view text, FileSystem* fs,
                const std::function<void()>& while_ordered) {
  const std::string typed = base::ExpandHome(path);
  const std::string dir = base::DirName(typed);
  // Before any folder is made: none may be made through a planted link.
  if (Status st = CheckLinksOnTheWay(fs, typed); !st.ok()) return st;
  if (Status st = fs->MkdirAll(dir, 0755); !st.ok()) {
    return Status::Wrap("save: create directory " + dir, st);
  }
  Result<std::string> followed = FollowLinks(fs, typed);
  if (!followed.ok()) return followed.status();
  const std::string target = std::move(followed).value();
  const std::string turn_key = TargetKey(base::DirName(target), target);
  TargetQueue::Turn turn(&TargetQueue::Get(), turn_key);

  // A replaced file keeps its permission bits; a new one gets 0644 less the
  // creation mask.
  const int keep_mode = ModeOf(target);
  const mode_t mode = keep_mode >= 0 ? static_cast<mode_t>(keep_mode) : (0644 & ~CreationMask());
  ReplaceStep failed;
  const Status st = ReplaceFile(fs, target, text, mode, nullptr, &failed);
  switch (failed) {
    case ReplaceStep::kWrite:
      return Status::Wrap("save: write temp file", st);
    case ReplaceStep::kRename:
      return Status::Wrap("save: rename to " + target, st);
    default:
      // A failed flush of the folder comes after the rename: the new text
      // is in place, and losing it to a crash is all that is left.
      break;
  }
  // Within the turn no save of ours has a temporary file of this target in
  // flight, so every one that matches its name was left by a crash.
  if (TargetQueue::Get().FirstSaveOf(turn_key)) RemoveLeftOverTemps(fs, target);
  if (while_ordered) while_ordered();
  return Status();
}

size_t SavesInLineForTesting(std::string_view path) {
  const std::string target = base::ExpandHome(path);
  return TargetQueue::Get().InLine(TargetKey(base::DirName(target), target));
}

}  // namespace jotwick::store
