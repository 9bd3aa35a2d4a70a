// The workspace half of the service: owns the live workspace, answers the
// page's calls for tabs and text files, and hands every change to the state
// store. Sharing (share/share_service.h) reaches the workspace only through
// the two calls made for it here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "core/model.h"
#include "core/text_changes.h"
#include "service/tab_search.h"
#include "share/shared_tabs.h"
#include "store/closed_tabs.h"
#include "store/settings.h"
#include "store/storage.h"

namespace jotwick::service {

// Threads: bridge calls arrive on worker threads of their own, concurrently;
// Startup runs on a task of its own; Shutdown runs once the window is gone.
//
// Constant after construction: `storage_`, `closed_store_`, `settings_store_`
// (the pointers; the stores are thread-safe on their own). Guarded by `mu_`:
// `state_`, `closed_`, `installed_`, `stopped_`, `startup_notice_`,
// `forget_at_start_`, `settings_`. `search_` guards itself.
//
// What a tab command does to the workspace is said once, in
// core/tab_commands.h; the methods here add the lock, the wait for the start,
// the time and the hand-over to the store. The code is in three files by job:
// workspace_service.cc (start, stop, the hand-over, preferences, sharing),
// workspace_tabs.cc (the tab commands, closed tabs) and workspace_files.cc
// (opening and saving the user's files).
//
// Until Startup has installed the loaded workspace, every call that reads or
// changes the workspace waits for it: answering from the empty pre-start
// state, or handing it to the store, would replace the user's saved work.
//
// Two ways to name a tab. The original bridge methods take its index, the position
// it has when the call is served. The page's methods take its id, which
// follows the tab wherever other calls move it, and fail with kNoTab once
// the tab is gone: a call made for one tab can never change another. Ids
// are unique in the live workspace (see Startup). An index-based method
// takes the id of the tab at its index when it is served and runs the
// id-based command's code with it, so the two cannot differ.
class WorkspaceService final : public share::SharedTabs {
 public:
  explicit WorkspaceService(std::unique_ptr<store::Storage> storage);
  ~WorkspaceService();
  WorkspaceService(const WorkspaceService&) = delete;
  WorkspaceService& operator=(const WorkspaceService&) = delete;

  // Loads the state file and installs the workspace. A tab whose id another
  // tab before it already has gets a fresh one (written with the next save),
  // so that ids name tabs. Runs once; later calls do nothing.
  void Startup();
  // Hands a last snapshot to the store and closes both stores; writes
  // nothing when the workspace was never installed.
  void Shutdown();
  // Hands a snapshot to the store and waits until it is on disk: the
  // outcome of that write (a write waiting for its retry is tried at once).
  // Ok when nothing was ever installed.
  Status MakeDurable();
  // Tells `listener` whenever writing the workspace starts failing and when
  // it works again (store::Storage::SetWriteStatusListener). Set before
  // Startup.
  void SetWriteStatusListener(std::function<void(const Status&)> listener) {
    storage_->SetWriteStatusListener(std::move(listener));
  }
  // Waits until the workspace is installed. False when the service stopped
  // without ever installing it: such a call must not be answered.
  bool AwaitStarted();
  // What start-up has to tell the user, once: that the state file, or the
  // journal of the latest changes, could not be used and was kept aside at
  // `kept_path`.
  struct StartupNotice {
    std::string message;
    std::string kept_path;
  };
  std::optional<StartupNotice> TakeStartupNotice();

  // ---- The original tab and file methods, by index ----
  // An index outside the list changes nothing and hands nothing over; the
  // answer is the workspace as it stands (SaveFileAs still writes the file).
  core::State GetState();
  void SaveTab(int64_t index, std::string body, int64_t cursor_line);
  core::State NewTab();
  core::State CloseTab(int64_t index);
  core::State SetActiveTab(int64_t index);
  core::State RenameTab(int64_t index, std::string title);
  std::string GetStorageDir();
  std::string GetLastError();
  std::string GetTabFilePath(int64_t index);
  Result<std::string> OpenFile(std::string path);
  Status SaveFileAs(int64_t index, std::string path, std::string text);
  Status SaveCurrentFile(int64_t index, std::string text);

  // ---- The page's methods, by id ----
  // Each answers with the workspace as it stands after the call (the page
  // draws its tab bar from it), or fails with kNoTab, changing nothing,
  // when no tab has the id.

  // The text of the tab `id`, for the page to show it the first time.
  Result<core::SharedText> TabText(const std::string& id);
  // Stores the editor's whole text and cursor line.
  Status SaveTabText(const std::string& id, std::string body, int64_t cursor_line);
  // Stores the text the page's `changes` make of the text it last had
  // confirmed (UTF-16 offsets into it, `base_length` units long), so that a
  // keystroke costs the same in a tab of any size. The tab then holds
  // exactly what SaveTabText of the edited text would have stored. kStale,
  // changing nothing, when the changes do not fit the stored text.
  Status SaveTabEdits(const std::string& id, int64_t base_length,
                      const std::vector<core::TextChange>& changes, int64_t new_length,
                      int64_t cursor_line);
  // A new empty tab at the end, made active.
  core::State AddTab();
  // Closes the tab (the only tab is emptied instead) and keeps it for
  // ReopenTab (core::CloseTab).
  Result<core::State> CloseTabById(const std::string& id);
  Result<core::State> ActivateTab(const std::string& id);
  // Moves the tab to position `to` (core::MoveTab). A move to where the tab
  // already stands changes nothing and hands nothing over.
  Result<core::State> MoveTab(const std::string& id, int64_t to);
  // An empty title gives "tab <position>" (core::RenameTab).
  Result<core::State> RenameTabById(const std::string& id, std::string title);
  // Puts the most recently closed tab back where it stood (or at the end,
  // when the list has grown shorter since) as it was when closed, and makes
  // it active. With nothing to reopen it changes nothing.
  core::State ReopenTab();
  // Forgets every closed tab: the list is emptied and its file is gone from
  // the disk when this returns.
  Status ForgetClosedTabs();

  // Opens the file at `path` (read once, the binary test applied) into the
  // tab `id` when that tab holds nothing (blank text, no bound file), else
  // into a new tab at the end; either way that tab becomes active, holds the
  // file's text, is bound to `path` and is titled with the file's name. The
  // file itself is never written.
  struct Opened {
    core::State state;
    std::string id;          // the tab the file went into
    core::SharedText text;   // its text
  };
  Result<Opened> OpenFileInTab(const std::string& id, std::string path);
  // Writes the tab's text, as the service holds it, to `path`, binds the
  // path to the tab and titles it with the file's name. The page sends its
  // edits first; the bytes it never touched (also those that are not UTF-8,
  // which it only ever saw as U+FFFD) go to the file exactly as they came.
  Result<core::State> SaveTabAs(const std::string& id, std::string path);
  // Writes the tab's text over its bound file.
  Result<core::State> SaveTabToFile(const std::string& id);

  // ---- Finding a tab again ----
  using Found = TabSearch::Found;
  using FindResult = TabSearch::FindResult;
  static constexpr size_t kMaxFound = TabSearch::kMaxFound;
  // TabSearch::Find over every tab as it stood when the call began, tabs
  // never shown included; the texts are searched without the lock.
  FindResult FindInTabs(const std::string& query);
  // Runs before each tab's text is searched, without any lock held. Set
  // before the calls it should see.
  void SetBeforeTabSearchedForTesting(std::function<void()> hook) {
    search_.SetBeforeTabSearchedForTesting(std::move(hook));
  }

  // ---- Preferences (settings.json, beside the state file) ----
  store::Settings GetSettings();
  // Sets the editor's text size to the step nearest `percent` and keeps it.
  store::Settings SetEditorZoom(int64_t percent);

  // ---- For the share service ----
  // A copy of the active tab; an empty one when nothing is installed.
  core::Tab ActiveTab() override;
  // Appends a tab with `title` and `body`, made active and handed to the
  // store; its id, or "" when there is no installed workspace to put it in.
  std::string AddReceivedTab(std::string title, std::string body) override;

  // Runs after a saving method's file write and before it records the
  // outcome, without any lock held. Set before the calls it should see.
  void SetAfterFileWriteForTesting(std::function<void()> hook) { after_write_hook_ = std::move(hook); }
  // The clock for the update times the commands set; the system's by
  // default. Set before Startup.
  void SetClockForTesting(std::function<Time()> clock) { clock_for_testing_ = std::move(clock); }
  // Runs after SaveTabEdits has built the edited text without the lock,
  // before it takes the lock to store it. Set before the calls it should see.
  void SetBeforeChangesStoredForTesting(std::function<void()> hook) { changes_hook_ = std::move(hook); }
  // Runs after a call has looked its tab up by id and released the lock,
  // before it takes the lock again to change the tab (saves to a file,
  // opens a file into a tab). Set before the calls it should see.
  void SetBetweenLocksForTesting(std::function<void()> hook) { between_hook_ = std::move(hook); }

  // Asks for ForgetClosedTabs once the workspace is installed (at once when
  // it is).
  void ForgetClosedTabsWhenStarted();

 private:
  // Takes `mu_` once the workspace is installed (or the service stopped).
  std::unique_lock<std::mutex> LockStarted();
  // REQUIRES: mu_ held. The save hand-over of a snapshot of the workspace;
  // never blocks. Nothing is handed over before the workspace is installed.
  void HandOver();
  // REQUIRES: mu_ held. The tab with `id`, or null.
  core::Tab* FindLocked(const std::string& id);
  // REQUIRES: mu_ held. The id of the tab at `index`, which an index-based
  // method hands to the id-based code; none outside the list.
  std::optional<std::string> IdAtLocked(int64_t index) const;
  // REQUIRES: mu_ held. The workspace, or `st` when it failed.
  Result<core::State> StateOr(const Status& st) const;
  // REQUIRES: mu_ held. An id no tab has.
  std::string UniqueIdLocked() const;

  // The commands both ways of naming a tab share. REQUIRES: mu_ held. Each
  // fails with kNoTab, changing nothing, when no tab has the id.
  // Runs `change` on the place of the tab `id` and hands over when it says
  // it changed something.
  Status ChangeTabLocked(const std::string& id, const std::function<bool(int64_t)>& change);
  Status CloseLocked(const std::string& id);
  Status ActivateLocked(const std::string& id);
  Status RenameLocked(const std::string& id, std::string title);
  // What a save from the editor stores: the text, the cursor line, the
  // update time and the unsaved mark, then the hand-over.
  Status StoreTextLocked(const std::string& id, core::SharedText body, int64_t cursor_line);
  // Keeps a closed tab for ReopenTab and hands the list to its store.
  void KeepClosedLocked(store::ClosedTab closed);

  // REQUIRES: mu_ held. Binds `path` and `text` to the tab, not marked
  // unsaved, and hands over.
  void BindLocked(core::Tab& t, const std::string& path, core::SharedText text);
  // One write of a tab's text to a file, which every save shares: the
  // page's by id and the original ones by index (workspace_files.cc).
  struct FileSave {
    // The tab: by `id`, or, for the index-based saves, the tab at `index`
    // when the call is served; outside the list the file is still written
    // and nothing is bound.
    std::string id;
    std::optional<int64_t> index;
    // Where to; none for the tab's bound file, which must still be its file
    // when the write is done for the outcome to be recorded.
    std::optional<std::string> path;
    // What to write and then store in the tab; none for the tab's own text.
    std::optional<std::string> text;
    bool retitle = false;  // the tab takes the file's name
  };
  // The write's outcome; kNoTab when the tab named by id is gone, before
  // the write (nothing written) or after it (the file holds the text).
  // Takes the lock itself, and not while the file is written.
  Status SaveToFile(FileSave save);
  // The failure of a call for a tab no tab is: kNoTab.
  static Status NoTab(const std::string& id);
  // The notice that something was kept aside at `kept_path`.
  static StartupNotice RecoveryNotice(std::string_view message, const std::string& kept_path);
  Time Now() const { return clock_for_testing_ ? clock_for_testing_() : Time::Now(); }

  const std::unique_ptr<store::Storage> storage_;
  // The tabs closed in this run and earlier ones, newest first; every change
  // is handed to `closed_store_`, which writes them in the background.
  const std::unique_ptr<store::ClosedTabStore> closed_store_;
  const std::unique_ptr<store::SettingsStore> settings_store_;
  core::State state_;
  std::vector<store::ClosedTab> closed_;
  store::Settings settings_;
  TabSearch search_;
  std::mutex mu_;
  std::condition_variable started_cv_;  // signalled when installed or stopped
  bool installed_ = false;
  bool stopped_ = false;
  bool forget_at_start_ = false;  // asked for before the workspace was installed
  std::optional<StartupNotice> startup_notice_;  // none, or taken

  std::function<void()> after_write_hook_;   // tests only; set before use
  std::function<void()> changes_hook_;       // tests only; set before use
  std::function<void()> between_hook_;       // tests only; set before use
  std::function<Time()> clock_for_testing_;  // tests only; set before Startup
};

}  // namespace jotwick::service
