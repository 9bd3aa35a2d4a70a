#include "core/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/fs.h"
#include "core/large_buffer.h"

namespace jotwick::core {
namespace {

constexpr size_t kBinaryWindow = 8192;
constexpr double kBinaryLimit = 0.3;
constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t cp;
  size_t len;
};

// One decoding step by the standard UTF-8 rules: overlong forms, surrogates,
// values above U+10FFFF and cut sequences yield {U+FFFD, 1}.
Rune DecodeRune(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  const auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) {
    if (cont(1)) return {char32_t(c & 0x1F) << 6 | (b(1) & 0x3F), 2};
  } else if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (cont(1, lo, hi) && cont(2)) {
      return {char32_t(c & 0x0F) << 12 | char32_t(b(1) & 0x3F) << 6 | (b(2) & 0x3F), 3};
    }
  } else if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    if (cont(1, lo, hi) && cont(2) && cont(3)) {
      return {char32_t(c & 0x07) << 18 | char32_t(b(1) & 0x3F) << 12 |
                  char32_t(b(2) & 0x3F) << 6 | (b(3) & 0x3F),
              4};
    }
  }
  return {kReplacement, 1};
}

// Printable as a Go-style quoted text shows it: letters, marks, numbers,
// punctuation, symbols and the ASCII space; not other spaces, line and
// paragraph separators, format characters, private use or unassigned.
bool IsPrintable(char32_t cp) {
  if (cp == ' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::string LastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

// The target's directory: everything before the last separator, cleaned, so
// that "a/b/" names the directory a/b itself; "." without a separator.
std::string DirOf(std::string_view target) {
  const size_t slash = target.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(target.substr(0, slash + 1));
}

// Creates `dir` and every missing parent with 0755; an existing directory is
// fine. The error names the directory that could not be made.
Status MkdirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status();
    return Status::FromErrno("mkdir", dir, ENOTDIR);
  }
  const size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    Status parent = MkdirAll(dir.substr(0, slash));
    if (!parent.ok()) return parent;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    const int err = errno;
    // Someone else may have made it in the meantime.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status();
    return Status::FromErrno("mkdir", dir, err);
  }
  return Status();
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status();
}

// Writes the temporary file in full and flushes it to disk, so that the
// rename never puts a file in place whose bytes are not yet stored.
// `keep_mode` >= 0 gives the permission bits of the file being replaced.
Status WriteTemp(const std::string& tmp, std::string_view text, int keep_mode) {
  // O_NOFOLLOW: a symbolic link planted under the temporary name must not
  // redirect the write. A replaced file's bits are unknown to outsiders, so
  // the temporary file starts private and only then takes those bits.
  const mode_t create_mode = keep_mode >= 0 ? 0600 : 0644;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        create_mode);
  if (fd < 0) return Status::FromErrno("open", tmp, errno);
  Status st;
  if (keep_mode >= 0 && ::fchmod(fd, static_cast<mode_t>(keep_mode)) != 0) {
    st = Status::FromErrno("chmod", tmp, errno);
  }
  if (st.ok()) st = WriteAll(fd, text, tmp);
  if (st.ok() && ::fsync(fd) != 0) st = Status::FromErrno("sync", tmp, errno);
  if (::close(fd) != 0 && st.ok()) st = Status::FromErrno("close", tmp, errno);
  return st;
}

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

}  // namespace

std::string ExpandHome(std::string_view path) {
  if (path.empty() || path.front() != '~') return std::string(path);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string(path);
  std::string joined = home;
  joined += '/';
  joined += path.substr(1);
  return CleanPath(joined);
}

bool IsBinaryData(std::string_view data) {
  const std::string_view window = data.substr(0, kBinaryWindow);
  size_t steps = 0, bad = 0;
  for (size_t i = 0; i < window.size();) {
    if (window[i] == '\0') return true;
    const Rune r = DecodeRune(window.substr(i));
    ++steps;
    if (r.cp == kReplacement && r.len == 1) ++bad;
    i += r.len;
  }
  if (steps == 0) return false;
  return static_cast<double>(bad) / static_cast<double>(steps) > kBinaryLimit;
}

std::string QuoteText(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  const auto hex = [&](uint32_t v, int digits) {
    for (int k = digits - 1; k >= 0; --k) out += kHex[(v >> (4 * k)) & 0xF];
  };
  for (size_t i = 0; i < s.size();) {
    const Rune r = DecodeRune(s.substr(i));
    const std::string_view raw = s.substr(i, r.len);
    i += r.len;
    if (r.cp == kReplacement && r.len == 1) {
      out += "\\x";
      hex(static_cast<unsigned char>(raw[0]), 2);
      continue;
    }
    switch (r.cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrintable(r.cp)) {
      out += raw;
    } else if (r.cp < 0x80) {
      out += "\\x";
      hex(r.cp, 2);
    } else if (r.cp < 0x10000) {
      out += "\\u";
      hex(r.cp, 4);
    } else {
      out += "\\U";
      hex(r.cp, 8);
    }
  }
  out += '"';
  return out;
}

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
    return Status::Error("open: " + QuoteText(LastElement(p)) +
                         " looks like a binary file — only text files are supported");
  }
  return data;
}

Status SaveFile(std::string_view path, std::string_view text,
                const std::function<void()>& while_ordered) {
  const std::string target = ExpandHome(path);
  const std::string dir = DirOf(target);
  if (Status st = MkdirAll(dir); !st.ok()) {
    return Status::Wrap("save: create directory " + dir, st);
  }
  const std::string tmp = target + ".jotwick.tmp";
  TargetQueue::Turn turn(&TargetQueue::Get(), TargetKey(dir, target));

  struct stat st;
  const int keep_mode =
      ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int(st.st_mode & 07777) : -1;
  if (Status w = WriteTemp(tmp, text, keep_mode); !w.ok()) {
    return Status::Wrap("save: write temp file", w);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Status::Wrap("save: rename to " + target, Status::FromErrno("rename", tmp, target, err));
  }
  // The rename itself lives in the directory; syncing it makes the new name
  // survive a crash. Failing here loses nothing already reported, so it is
  // not an error.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  if (while_ordered) while_ordered();
  return Status();
}

}  // namespace jotwick::core
