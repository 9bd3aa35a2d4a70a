// The tabs the user closed, newest first, kept in "closed-tabs.json" beside
// the state file so that they can be reopened, also after a restart.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "core/model.h"
#include "core/tab_commands.h"
#include "store/fs.h"
#include "store/latest_value_writer.h"

namespace jotwick::store {

// A closed tab and the place it was closed at, as closing it keeps it.
using ClosedTab = core::ClosedTab;

// How many closed tabs are kept; the oldest goes first.
inline constexpr size_t kClosedTabsKept = 20;

// Puts `closed` first in `list` and drops what lies beyond the kept number.
void RememberClosed(ClosedTab closed, std::vector<ClosedTab>* list);

// The file's form: {"closed": [{"index": n, "tab": {…}}, …]}, each tab
// object exactly as the state file writes it, indented like the state file.
std::string EncodeClosedTabs(const std::vector<ClosedTab>& list);
// Fails when the text is not that form; keeps at most the kept number.
Status DecodeClosedTabs(std::string_view text, std::vector<ClosedTab>* out);

// Threads: Load is called once, before the first Save; any thread may call
// Save; the writer thread is the only one that writes the file.
// Constant after construction: fs_, dir_, file_. mu_ guards erase_asked_,
// erase_done_, erase_err_ and last_err_.
class ClosedTabStore {
 public:
  // Keeps the list in `dir` (which the state store has made) and starts the
  // writer thread. `fs` must outlive the store.
  explicit ClosedTabStore(std::string dir, FileSystem* fs = FileSystem::Real());
  ~ClosedTabStore();  // Close()s when still open

  ClosedTabStore(const ClosedTabStore&) = delete;
  ClosedTabStore& operator=(const ClosedTabStore&) = delete;

  // The kept list. A missing, unreadable or damaged file reads as an empty
  // list: closed tabs are a convenience, and nothing about them may hold up
  // the start. A damaged file is replaced by the next write. Like
  // Storage::Load, only for the process that holds the state directory.
  std::vector<ClosedTab> Load();
  // Hands the whole list to the writer without waiting; a list not written
  // yet is replaced by the newer one. Ignored after Close.
  void Save(std::vector<ClosedTab> list);
  // Empties the kept list on disk: a list not yet written is dropped, and
  // the writer removes the file and any temporary file of it and flushes
  // the folder, before any list handed over later. Returns at once, with a
  // ticket for AwaitForgotten.
  uint64_t Forget();
  // Waits until the Forget that gave `ticket` is done (or the store is
  // closed); its outcome.
  Status AwaitForgotten(uint64_t ticket);
  // Tries a list waiting for its retry at once and waits until every list
  // handed over before the call was tried; ok when the newest is written.
  Status Flush();
  // Writes the list still pending and stops the writer thread.
  void Close();
  // The most recent write's error; ok when it succeeded.
  Status LastError() const;
  const std::string& File() const { return file_; }
  // Runs on the writer thread each time it has taken a list or a wake-up,
  // before it looks at what Forget asked, so that a test can hold it there.
  void SetTakenHookForTesting(std::function<void()> hook);

 private:
  // What the writer is handed: a list, or a Forget's wake-up call. `forgets`
  // is how many Forget calls came before it; a list from before the last
  // one is never written (it would bring back what was forgotten).
  struct Handed {
    uint64_t forgets = 0;
    bool forget = false;
    std::vector<ClosedTab> list;
  };
  // The writer thread's: erases when asked, then writes the list.
  void Write(Handed&& h);
  // Removes the file and its temporary files. Writer thread only.
  Status Erase();

  FileSystem* const fs_;
  const std::string dir_;
  const std::string file_;

  mutable std::mutex mu_;
  std::condition_variable erased_cv_;  // signalled when erase_done_ grows
  uint64_t erase_asked_ = 0;  // guarded by mu_: Forget calls so far
  uint64_t erase_done_ = 0;   // guarded by mu_: those the writer has carried out
  Status erase_err_;          // guarded by mu_: the outcome of the last erase
  Status last_err_;           // guarded by mu_
  std::function<void()> taken_hook_;  // guarded by mu_

  // Handed to under `mu_`, so that its values are stamped in order.
  std::unique_ptr<LatestValueWriter<Handed>> writer_;  // last
};

}  // namespace jotwick::store
