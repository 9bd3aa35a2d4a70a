// The state store: resolves and creates the state directory, loads the state
// file (and the journal beside it) once at start, and writes the newest
// workspace in the background.
//
// What is on disk when:
//   - state.json is the whole workspace as of the last fold. A small
//     workspace (below Tuning::journal_from_bytes) is written whole every
//     time, as the state file alone.
//   - state.json.journal holds, record by record, what changed since; each
//     batch is flushed to the disk before the writer takes the next
//     (store/journal.h).
//   - The writer folds the journal into state.json (the same bytes a whole
//     write would give, through ReplaceFile) and removes it: when no change
//     came for Tuning::fold_after, when the journal has outgrown
//     max(Tuning::fold_from_bytes, a quarter of the state file), and on
//     Close. After a clean quit there is no journal: state.json alone is
//     the whole workspace, for an older version, a backup or a sync tool.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/status.h"
#include "core/model.h"
#include "store/fs.h"
#include "store/journal.h"
#include "store/latest_value_writer.h"

namespace jotwick::store {

// The state directory: the user's configuration directory ($XDG_CONFIG_HOME
// when it is an absolute path, else $HOME/.config) joined with "jotwick".
// "jotwick: cannot determine config dir: $HOME is not defined" when there is
// none.
Result<std::string> StateDir();

// The identity a journal header records for the state file at `path`.
Result<FileIdentity> IdentityOf(FileSystem* fs, const std::string& path);

// When the store writes what (see the top of this file).
struct StorageTuning {
  // A workspace of fewer bytes of text is written whole, without a journal:
  // a whole small file costs about what an append costs.
  size_t journal_from_bytes = 256u << 10;
  // A journal is folded into the state file once no change came for this long...
  std::chrono::milliseconds fold_after{3000};
  // ...or once it holds more than the larger of this and a quarter of the
  // state file.
  size_t fold_from_bytes = 1u << 20;
  // A workspace whose write failed is written again after this long, then
  // after twice as long each time it fails again, up to retry_max, until a
  // write succeeds (a newer workspace is written at once instead).
  std::chrono::milliseconds retry_first{500};
  std::chrono::milliseconds retry_max{30000};
};

// Threads: any thread may call Save, Flush, LastError and Dir; Load is called once
// before the first Save, by the process that holds the state directory; the
// writer thread is the only one that touches the state file, the journal
// and their temporary files.
// Constant after construction: fs_, dir_, file_, journal_, tuning_. mu_
// guards last_err_ and SaveWhole's bookkeeping. The writer's own fields
// (written_ and the journal's bookkeeping) are set by Load before the first
// Save and belong to the writer thread from then on; the writer's lock
// orders the two.
class Storage {
 public:
  using Tuning = StorageTuning;

  // Resolves and creates the state directory (0700; an existing one loses
  // any group and other access) and starts the writer thread.
  static Result<std::unique_ptr<Storage>> NewStorage();
  // A store whose state directory is `dir` (created like the real one).
  // NewStorage uses it with the state directory; tests use it with a
  // temporary directory and a file system that injects faults (`fs` must
  // outlive the store).
  static Result<std::unique_ptr<Storage>> OpenAt(std::string dir, FileSystem* fs = FileSystem::Real(),
                                                 Tuning tuning = Tuning());
  ~Storage();  // Close()s when still open

  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // The workspace: the state file with the journal's records applied; the
  // first-start state when the state file is missing or unparsable. Only
  // the process that holds the state directory calls it: it also removes
  // the temporary files a crash left, which in any other process could be
  // the running window's write in progress.
  Result<core::State> Load();
  // Non-blocking hand-over of the workspace as it is now; one not written
  // yet is replaced. Refused quietly after Close.
  void Save(core::State snapshot);
  // Hands over the workspace as Save does, to be written whole into the
  // state file (the journal removed) rather than appended: afterwards no
  // file of the store holds what the workspace no longer does (Forget
  // Closed Tabs). Called where Save is; returns at once, with a ticket for
  // AwaitWhole.
  uint64_t SaveWhole(core::State snapshot);
  // Waits until the SaveWhole that gave `ticket` (or a later hand-over in
  // its place) was written whole, or the store is closed; its outcome.
  Status AwaitWhole(uint64_t ticket);
  // Writes the newest workspace handed over, folds the journal into the
  // state file and stops the writer thread. A workspace waiting for its
  // retry is tried once more; when that fails too, the disk keeps what the
  // last good write left there.
  void Close();
  // Makes every workspace handed over so far durable before it returns: one
  // waiting for its retry is tried at once. Ok when the newest one is on
  // disk, else the error of its write. Never from the writer thread.
  Status Flush();
  // The most recent write's error; ok when it succeeded.
  Status LastError() const;
  // Called on the writer thread, with no lock of the store held, whenever
  // the outcome of writing the newest workspace changes: the first error
  // when it could not be written (it is being retried), ok once a write
  // succeeds again. A failed fold of the journal is not such a change: the journal
  // still holds the workspace. Set before the first Save.
  void SetWriteStatusListener(std::function<void(const Status&)> listener) {
    status_listener_ = std::move(listener);
  }
  const std::string& Dir() const { return dir_; }
  // The file system the store writes through. The service saves user files
  // through it too, so that one seam injects faults into both.
  FileSystem* fs() const { return fs_; }
  // What the state directory `dir` holds now, read without changing
  // anything: the state file, and the journal's records applied to its
  // workspace when the journal extends it. Load acts on it; tests and the
  // crash trials read the disk through it.
  struct OnDisk {
    enum class File { kMissing, kUnreadable, kUnparsable, kNoTabs, kRead };
    File file = File::kMissing;
    Status read_error;        // of the state file
    bool empty_file = false;  // kUnparsable: zero bytes
    core::State state;              // kRead: the workspace, the journal applied
    size_t state_bytes = 0;   // kRead: the state file's size
    bool journal_there = false;
    size_t journal_bytes = 0;
    JournalReplay replay;  // kNone unless kRead and a journal is there
  };
  static OnDisk ReadOnDisk(FileSystem* fs, const std::string& dir);

  // Where Load kept a state file it could not use, "" when it kept none.
  // Read after Load, on the thread that called it.
  const std::string& KeptPath() const { return kept_path_; }
  // Where Load kept a journal it could not replay to its end (a record
  // failed its checksum, or did not fit), "" when none; the workspace holds
  // what came before that record.
  const std::string& KeptJournalPath() const { return kept_journal_path_; }

  // Hand-overs accepted so far.
  uint64_t HandOversForTesting() const { return writer_->handed(); }
  // Test hosts only (the crash trials): run on the writer thread just before
  // it begins to make a workspace durable (a whole write, an append, a
  // fold) and once that is done. Set before the first Save.
  void SetDurableHooksForTesting(std::function<void(const core::State&)> begin, std::function<void()> done) {
    begin_hook_ = std::move(begin);
    done_hook_ = std::move(done);
  }
  // Tests only: told on the writer thread the delay before each retry of a
  // failed write. Set before the first Save.
  void SetRetryPlannedForTesting(std::function<void(std::chrono::milliseconds)> hook) {
    retry_hook_ = std::move(hook);
  }

 private:
  Storage(FileSystem* fs, std::string dir, Tuning tuning);

  // Writer thread: writes what was taken, whole when SaveWhole asked for it.
  void Take(core::State&& s);
  void Write(core::State&& s);
  // Writes `s` whole as the state file, and removes the journal it makes
  // unneeded. REQUIRES: writer thread.
  Status WriteWhole(const core::State& s);
  // The outcome of writing the hand-over `s`: on failure it is kept for a
  // retry; the listener hears of a change. REQUIRES: writer thread.
  void Outcome(Status st, core::State&& s);
  void Fold();
  void Closing();
  void RemoveJournal();

  void SetErr(Status err);
  // Keeps `path` (the state file or its journal) under a name of its own;
  // answers that name.
  Result<std::string> KeepAside(const std::string& path, const char* what);
  // Load's part: keeps the unusable file now, or leaves it to the first write.
  void KeepAtLoad();
  // Load's part: keeps a journal that cannot be replayed (all of it, or to
  // its end) for the user.
  void KeepJournalAside();

  FileSystem* const fs_;
  const std::string dir_;
  const std::string file_;
  const std::string journal_;
  const Tuning tuning_;

  mutable std::mutex mu_;
  Status last_err_;  // guarded by mu_
  // SaveWhole's: the asks so far, those written, the outcome of the last,
  // and the workspace to write whole (known by its tab list, which no two
  // live snapshots share; a later hand-over takes the ask over). All
  // guarded by mu_, like closed_.
  std::condition_variable whole_cv_;
  uint64_t whole_asked_ = 0;
  uint64_t whole_done_ = 0;
  Status whole_err_;
  const core::Tab* whole_tabs_ = nullptr;
  bool closed_ = false;

  // Set by Load when the state file exists but could not be used and could
  // not be kept there and then; the first write keeps it before replacing it.
  std::atomic<bool> keep_unusable_{false};
  std::string kept_path_;          // written by Load only, before the first Save
  std::string kept_journal_path_;  // likewise

  // The writer's: what the state file and the journal hold together.
  core::State written_;
  bool have_written_ = false;  // written_ is on disk (loaded, or written)
  bool journal_open_ = false;  // the journal exists and extends the state file
  bool must_fold_ = false;     // the next write is whole (the journal cannot take more)
  size_t journal_bytes_ = 0;
  size_t state_bytes_ = 0;  // of the state file when last written
  std::function<void(const core::State&)> begin_hook_;  // tests only; set before the first Save
  std::function<void()> done_hook_;               // likewise
  std::function<void(std::chrono::milliseconds)> retry_hook_;  // likewise
  std::function<void(const Status&)> status_listener_;         // set before the first Save
  bool reported_ok_ = true;  // the writer's: what the listener was told last

  std::unique_ptr<LatestValueWriter<core::State>> writer_;  // last: its thread uses the above
};

}  // namespace jotwick::store
