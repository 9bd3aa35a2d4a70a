#include "store/storage.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/path.h"
#include "core/state_json.h"
#include "store/replace_file.h"

namespace jotwick::store {
namespace {

// The user's configuration directory on Linux.
Result<std::string> UserConfigDir() {
  const char* xdg = ::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return base::CleanPath(xdg);
  const char* home = ::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return Status::Error("$HOME is not defined");
  return base::JoinPath(home, ".config");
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

Result<FileIdentity> IdentityOf(FileSystem* fs, const std::string& path) {
  struct stat st {};
  Status got = fs->Stat(path, /*follow=*/false, &st);
  if (!got.ok()) return got;
  FileIdentity id;
  id.dev = static_cast<uint64_t>(st.st_dev);
  id.ino = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return id;
}

Result<std::string> StateDir() {
  Result<std::string> base = UserConfigDir();
  if (!base.ok()) return Status::Wrap("jotwick: cannot determine config dir", base.status());
  return base::JoinPath(*base, "jotwick");
}

Storage::Storage(FileSystem* fs, std::string dir, Tuning tuning)
    : fs_(fs),
      dir_(std::move(dir)),
      file_(base::JoinPath(dir_, "state.json")),
      journal_(file_ + ".journal"),
      tuning_(tuning) {}

Result<std::unique_ptr<Storage>> Storage::NewStorage() {
  Result<std::string> dir = StateDir();
  if (!dir.ok()) return dir.status();
  return OpenAt(std::move(dir).value());
}

Result<std::unique_ptr<Storage>> Storage::OpenAt(std::string dir, FileSystem* fs, Tuning tuning) {
  // The folder holds private notes: only its owner may look into it.
  Status made = fs->MkdirAll(dir, 0700);
  if (made.ok()) made = fs->RestrictToOwner(dir);
  if (!made.ok()) return Status::Wrap("jotwick: cannot create config dir " + dir, made);
  std::unique_ptr<Storage> s(new Storage(fs, std::move(dir), tuning));
  Storage* self = s.get();
  LatestValueWriter<core::State>::Hooks hooks;
  hooks.write = [self](core::State&& st) { self->Take(std::move(st)); };
  hooks.quiet = [self] { self->Fold(); };
  hooks.quiet_after = tuning.fold_after;
  hooks.closing = [self] { self->Closing(); };
  hooks.retry_first = tuning.retry_first;
  hooks.retry_max = tuning.retry_max;
  hooks.retry_planned = [self](std::chrono::milliseconds delay) {
    if (self->retry_hook_) self->retry_hook_(delay);
  };
  s->writer_ = std::make_unique<LatestValueWriter<core::State>>(std::move(hooks));
  return s;
}

Storage::~Storage() { Close(); }

Storage::OnDisk Storage::ReadOnDisk(FileSystem* fs, const std::string& dir) {
  OnDisk d;
  const std::string file = base::JoinPath(dir, "state.json");
  const std::string journal_path = file + ".journal";
  std::string text;
  int err = 0;
  d.read_error = fs->ReadFile(file, &text, &err);
  std::string journal;
  int journal_err = 0;
  d.journal_there = fs->ReadFile(journal_path, &journal, &journal_err).ok();
  d.journal_bytes = journal.size();
  if (!d.read_error.ok()) {
    d.file = err == ENOENT ? OnDisk::File::kMissing : OnDisk::File::kUnreadable;
    return d;
  }
  if (!core::DecodeState(text, &d.state).ok()) {
    d.file = OnDisk::File::kUnparsable;
    d.empty_file = text.empty();
    return d;
  }
  d.file = d.state.tabs.empty() ? OnDisk::File::kNoTabs : OnDisk::File::kRead;
  d.state_bytes = text.size();
  text = std::string();  // the state file's bytes are not needed any more
  if (d.file == OnDisk::File::kNoTabs) return d;
  if (!d.state.ValidIndex(d.state.active_index)) d.state.active_index = 0;
  if (d.journal_there) {
    Result<FileIdentity> base = IdentityOf(fs, file);
    if (base.ok()) d.replay = ReplayJournal(journal, *base, &d.state);
  }
  return d;
}

Result<core::State> Storage::Load() {
  // Only the process that loads the workspace owns the folder's temporary
  // files: another launch (one that hands a link over and ends) makes a
  // store too, while the running window's writer may be mid-write. Before
  // the first Save no write of this store is in flight, so what is there
  // now was left by a crash.
  RemoveLeftOverTemps(fs_, file_);
  OnDisk d = ReadOnDisk(fs_, dir_);
  switch (d.file) {
    case OnDisk::File::kMissing:
    case OnDisk::File::kNoTabs:
      // A journal extends a state file's workspace; without one it is a leftover.
      if (d.journal_there) fs_->Remove(journal_);
      return core::DefaultState();
    case OnDisk::File::kUnreadable:
      KeepAtLoad();
      KeepJournalAside();
      return Status::Wrap("jotwick: read state", d.read_error);
    case OnDisk::File::kUnparsable:
      // An empty file holds nothing worth keeping.
      if (!d.empty_file) KeepAtLoad();
      KeepJournalAside();
      return core::DefaultState();
    case OnDisk::File::kRead:
      break;
  }
  written_ = d.state;
  have_written_ = true;
  state_bytes_ = d.state_bytes;
  switch (d.replay.outcome) {
    case JournalReplay::Outcome::kApplied:
      journal_open_ = true;
      journal_bytes_ = d.replay.whole_bytes;
      // A torn last record stays in the file: the next write starts over
      // rather than append behind it.
      must_fold_ = d.replay.whole_bytes < d.journal_bytes;
      break;
    case JournalReplay::Outcome::kDamaged:
      // What could be read is in the workspace; the journal itself is kept
      // for the user, and the next write folds the workspace into the state
      // file so that nothing depends on it any more.
      KeepJournalAside();
      must_fold_ = true;
      break;
    case JournalReplay::Outcome::kNone:
    case JournalReplay::Outcome::kStale:
      // Begun for another state file: a fold that crashed after its rename
      // left it, and the state file holds all of it.
      if (d.journal_there) fs_->Remove(journal_);
      break;
  }
  return std::move(d.state);
}

void Storage::Save(core::State snapshot) {
  std::lock_guard<std::mutex> l(mu_);
  // A newer workspace may take the place of one SaveWhole handed over
  // before it is taken: the ask goes with it.
  if (whole_asked_ > whole_done_) whole_tabs_ = snapshot.tabs.data();
  writer_->Hand(std::move(snapshot));
}

uint64_t Storage::SaveWhole(core::State snapshot) {
  std::lock_guard<std::mutex> l(mu_);
  whole_tabs_ = snapshot.tabs.data();
  const uint64_t ticket = ++whole_asked_;
  if (!writer_->Hand(std::move(snapshot))) whole_done_ = ticket;  // closed: nothing more is written
  return ticket;
}

Status Storage::AwaitWhole(uint64_t ticket) {
  std::unique_lock<std::mutex> l(mu_);
  whole_cv_.wait(l, [&] { return whole_done_ >= ticket || closed_; });
  return whole_err_;
}

void Storage::Take(core::State&& s) {
  uint64_t ticket = 0;
  {
    // The workspace taken may be an older one, taken just before the ask:
    // only the one asked for (or one that took its place) answers it.
    std::lock_guard<std::mutex> l(mu_);
    if (whole_asked_ > whole_done_ && s.tabs.data() == whole_tabs_) ticket = whole_asked_;
  }
  if (ticket == 0) return Write(std::move(s));
  must_fold_ = true;
  Write(std::move(s));
  {
    std::lock_guard<std::mutex> l(mu_);
    whole_done_ = ticket;
    whole_err_ = last_err_;
  }
  whole_cv_.notify_all();
}

void Storage::Close() {
  writer_->Close();
  {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
  }
  whole_cv_.notify_all();
}

Status Storage::Flush() {
  if (writer_->Flush()) return Status();
  Status err = LastError();
  return err.ok() ? Status::Error("the workspace could not be written", Status::Kind::kIo) : err;
}

Status Storage::LastError() const {
  std::lock_guard<std::mutex> l(mu_);
  return last_err_;
}

void Storage::SetErr(Status err) {
  std::lock_guard<std::mutex> l(mu_);
  last_err_ = std::move(err);
}

void Storage::Outcome(Status st, core::State&& s) {
  if (!st.ok()) writer_->Retry(std::move(s));
  // Only a change between written and not is told: each try's error names
  // a temporary file of its own.
  if (st.ok() == reported_ok_) return;
  reported_ok_ = st.ok();
  if (status_listener_) status_listener_(st);
}

void Storage::Write(core::State&& s) {
  size_t bytes = 0;
  for (const core::Tab& t : s.tabs) bytes += t.body.size() + 200;
  if (!have_written_ || must_fold_ || keep_unusable_ || bytes < tuning_.journal_from_bytes) {
    Outcome(WriteWhole(s), std::move(s));
    return;
  }
  std::string batch;
  if (!journal_open_) {
    Result<FileIdentity> base = IdentityOf(fs_, file_);
    if (!base.ok()) {
      Outcome(WriteWhole(s), std::move(s));
      return;
    }
    AppendJournalHeader(*base, &batch);
  }
  const size_t header = batch.size();
  AppendJournalRecords(written_, s, &batch);
  if (batch.size() == header) {
    // Nothing changed on disk's terms: what is there is this workspace.
    Outcome(Status(), std::move(s));
    return;
  }
  if (begin_hook_) begin_hook_(s);
  Status st = fs_->AppendSynced(journal_, batch, 0600);
  if (st.ok() && !journal_open_) {
    // A new file's name must reach the disk too, or a crash loses the file.
    st = fs_->SyncDir(dir_);
  }
  if (st.ok() && done_hook_) done_hook_();
  if (!st.ok()) {
    // The append was taken back (or the journal is not to be trusted): the
    // retry puts the whole workspace into the state file instead.
    st = Status::Wrap("journal", st);
    SetErr(st);
    must_fold_ = true;
    Outcome(std::move(st), std::move(s));
    return;
  }
  SetErr(Status());
  journal_open_ = true;
  journal_bytes_ += batch.size();
  written_ = std::move(s);
  Outcome(Status(), core::State());
  if (journal_bytes_ > std::max(tuning_.fold_from_bytes, state_bytes_ / 4)) {
    Fold();
  } else {
    writer_->ArmQuiet();
  }
}

Status Storage::WriteWhole(const core::State& s) {
  const std::string text = core::EncodeState(s, core::Layout::kIndented);
  // The state file that could not be used still holds the user's work: it
  // is kept aside before the rename takes its place, or nothing is written.
  auto keep_first = [this] {
    if (!keep_unusable_) return Status();
    Result<std::string> kept = KeepAside(file_, "state file");
    if (kept.ok()) keep_unusable_ = false;
    return kept.status();
  };
  if (begin_hook_) begin_hook_(s);
  Status st = ReplaceFile(fs_, file_, text, 0600, keep_first);
  SetErr(st);
  if (!st.ok()) return st;
  if (done_hook_) done_hook_();
  written_ = s;
  have_written_ = true;
  must_fold_ = false;
  state_bytes_ = text.size();
  // The state file holds everything now; the journal is not needed.
  RemoveJournal();
  return st;
}

void Storage::Fold() {
  if (journal_open_ || must_fold_) WriteWhole(written_);
}

// A store that was handed nothing (a second launch, a reader) leaves the
// disk as it found it.
void Storage::Closing() {
  if (writer_->handed() > 0) Fold();
}

void Storage::RemoveJournal() {
  struct stat st {};
  const bool there = journal_open_ || fs_->Stat(journal_, false, &st).ok();
  journal_open_ = false;
  journal_bytes_ = 0;
  if (!there) return;
  // A journal left behind after its fold is stale (it names the old state
  // file) and is dropped at the next start, so a failure here loses nothing.
  if (fs_->Remove(journal_).ok()) fs_->SyncDir(dir_);
}

Result<std::string> Storage::KeepAside(const std::string& path, const char* what) {
  const std::string base = KeepName(path);
  std::string name = base;
  for (int i = 2; i < 1000; ++i) {
    bool exists = false;
    const Status st = fs_->KeepAs(path, name, &exists);
    if (st.ok()) return name;
    if (!exists) return st;
    name = base + "-" + std::to_string(i);
  }
  return Status::Error("keep " + path + ": too many kept copies of the " + what);
}

void Storage::KeepJournalAside() {
  struct stat st {};
  if (!fs_->Stat(journal_, false, &st).ok()) return;
  Result<std::string> kept = KeepAside(journal_, "journal");
  if (kept.ok()) {
    kept_journal_path_ = std::move(kept).value();
    // Moved, not linked: the next write would otherwise remove it.
    fs_->Remove(journal_);
  }
}

void Storage::KeepAtLoad() {
  // Kept now, so that the user can be told where at once; when that fails
  // the first write tries again and writes nothing until it succeeds.
  Result<std::string> kept = KeepAside(file_, "state file");
  if (kept.ok()) {
    kept_path_ = std::move(kept).value();
  } else {
    keep_unusable_ = true;
  }
}

}  // namespace jotwick::store
