#include "core/storage.h"

#include <errno.h>
#include <stdlib.h>

#include <utility>

#include "core/path.h"
#include "core/replace_file.h"
#include "core/state_json.h"

namespace jotwick::core {
namespace {

// The user's configuration directory on Linux.
Result<std::string> UserConfigDir() {
  const char* xdg = ::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return CleanPath(xdg);
  const char* home = ::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return Status::Error("$HOME is not defined");
  return JoinPath(home, ".config");
}

// "state.json.corrupt-2026-12-15T20-43-33Z": the UTC time, without the
// colons that some tools cannot put in a file name.
std::string KeepName(const std::string& file) {
  Time now = Time::Now();
  now.offset_sec = 0;
  now.nsec = 0;
  std::string t = FormatRFC3339(now);
  for (char& c : t) {
    if (c == ':') c = '-';
  }
  return file + ".corrupt-" + t;
}

}  // namespace

Result<std::string> StateDir() {
  Result<std::string> base = UserConfigDir();
  if (!base.ok()) return Status::Wrap("jotwick: cannot determine config dir", base.status());
  return JoinPath(*base, "jotwick");
}

Storage::Storage(FileSystem* fs, std::string dir)
    : fs_(fs),
      dir_(std::move(dir)),
      file_(JoinPath(dir_, "state.json")) {}

Result<std::unique_ptr<Storage>> Storage::NewStorage() {
  Result<std::string> dir = StateDir();
  if (!dir.ok()) return dir.status();
  return OpenAt(std::move(dir).value());
}

Result<std::unique_ptr<Storage>> Storage::OpenAt(std::string dir, FileSystem* fs) {
  // The folder holds private notes: only its owner may look into it.
  Status made = fs->MkdirAll(dir, 0700);
  if (made.ok()) made = fs->RestrictToOwner(dir);
  if (!made.ok()) return Status::Wrap("jotwick: cannot create config dir " + dir, made);
  std::unique_ptr<Storage> s(new Storage(fs, std::move(dir)));
  s->writer_ = std::thread(&Storage::SyncWriter, s.get());
  return s;
}

Storage::~Storage() { Close(); }

Result<State> Storage::Load() {
  // Only the process that loads the workspace owns the folder's temporary
  // files: another launch (one that hands a link over and ends) makes a
  // store too, while the running window's writer may be mid-write. Before
  // the first Save no write of this store is in flight, so what is there
  // now was left by a crash.
  RemoveLeftOverTemps(fs_, file_);
  std::string text;
  int err = 0;
  const Status read = fs_->ReadFile(file_, &text, &err);
  if (!read.ok()) {
    if (err == ENOENT) return DefaultState();
    KeepAtLoad();
    return Status::Wrap("jotwick: read state", read);
  }
  State s;
  if (!DecodeState(text, &s).ok()) {
    // An empty file holds nothing worth keeping.
    if (!text.empty()) KeepAtLoad();
    return DefaultState();
  }
  if (s.tabs.empty()) return DefaultState();
  if (!s.ValidIndex(s.active_index)) s.active_index = 0;
  return s;
}

void Storage::Save(State snapshot) {
  State dropped;  // destroyed after the lock is released
  {
    std::lock_guard<std::mutex> l(qmu_);
    if (closed_) return;  // a late hand-over (a share ending at exit) is ignored
    if (queue_.size() >= kQueueCapacity) {
      // Every snapshot is a whole state and a newer one follows, so dropping
      // the oldest loses nothing.
      dropped = std::move(queue_.front());
      queue_.pop_front();
    }
    queue_.push_back(std::move(snapshot));
  }
  qcv_.notify_one();
}

void Storage::Close() {
  {
    std::lock_guard<std::mutex> l(qmu_);
    closed_ = true;
  }
  qcv_.notify_one();
  // A second Close waits here too until the writer has ended.
  std::call_once(join_once_, [this] {
    if (writer_.joinable()) writer_.join();
  });
}

Status Storage::LastError() const {
  std::lock_guard<std::mutex> l(mu_);
  return last_err_;
}

void Storage::SetErr(Status err) {
  std::lock_guard<std::mutex> l(mu_);
  last_err_ = std::move(err);
}

std::vector<int64_t> Storage::PendingVersionsForTesting() const {
  std::lock_guard<std::mutex> l(qmu_);
  std::vector<int64_t> v;
  for (const State& s : queue_) v.push_back(s.version);
  return v;
}

void Storage::SyncWriter() {
  for (;;) {
    State latest;
    std::deque<State> stale;
    {
      std::unique_lock<std::mutex> l(qmu_);
      qcv_.wait(l, [this] { return !queue_.empty() || closed_; });
      if (queue_.empty()) return;  // closed, and everything written
      // Only the newest matters: each snapshot is the whole state.
      latest = std::move(queue_.back());
      queue_.pop_back();
      stale.swap(queue_);
    }
    stale.clear();
    AtomicWrite(latest);
  }
}

Result<std::string> Storage::KeepUnusable() {
  const std::string base = KeepName(file_);
  std::string name = base;
  for (int i = 2; i < 1000; ++i) {
    bool exists = false;
    const Status st = fs_->KeepAs(file_, name, &exists);
    if (st.ok()) return name;
    if (!exists) return st;
    name = base + "-" + std::to_string(i);
  }
  return Status::Error("keep " + file_ + ": too many kept state files");
}

void Storage::KeepAtLoad() {
  // Kept now, so that the user can be told where at once; when that fails
  // the first write tries again and writes nothing until it succeeds.
  Result<std::string> kept = KeepUnusable();
  if (kept.ok()) {
    kept_path_ = std::move(kept).value();
  } else {
    keep_unusable_ = true;
  }
}

void Storage::AtomicWrite(const State& s) {
  const std::string text = EncodeState(s, Layout::kIndented);
  // The state file that could not be used still holds the user's work: it
  // is kept aside before the rename takes its place, or nothing is written.
  auto keep_first = [this] {
    if (!keep_unusable_) return Status();
    Result<std::string> kept = KeepUnusable();
    if (kept.ok()) keep_unusable_ = false;
    return kept.status();
  };
  SetErr(ReplaceFile(fs_, file_, text, 0600, keep_first));
}

}  // namespace jotwick::core
