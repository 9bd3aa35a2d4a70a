// The application service: owns the live workspace, answers the page's
// calls for tabs and text files, and hands every change to the state store.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/closed_tabs.h"
#include "core/model.h"
#include "core/storage.h"
#include "core/text_changes.h"
#include "shell/bridge.h"
#include "gui/share_tasks.h"
#include "wormhole/client.h"
#include "wormhole/transfer_uri.h"

namespace jotwick::gui {

// The argument that asks a launch to forget the closed tabs (the desktop
// entry's action of that name).
inline constexpr char kForgetClosedTabsArg[] = "--forget-closed-tabs";

// The share or receive in flight. `cancel` may be called any number of
// times; only the first call has an effect.
struct ShareSession {
  std::function<void()> cancel;
};

// Threads: bridge calls arrive on worker threads of their own, concurrently;
// startup runs on a task of its own; shutdown runs once the window is gone.
//
// Constant after construction: `storage_` and `closed_store_` (the pointers;
// the stores are thread-safe on their own), `share_config_`. `ctx_` is written once by startup, before the
// state is installed, and read by the share tasks.
// Guarded by `mu_`: `state_`, `closed_`, `installed_`, `stopped_`, `startup_notice_`,
// `forget_at_start_`.
// Guarded by `share_mu_`: `share_ses_`, `link_`, `untaken_link_`. The two locks are never held together,
// and no event is emitted while either is held.
//
// Until startup has installed the loaded workspace, every call that reads or
// changes the workspace waits for it: answering from the empty pre-start
// state, or handing it to the store, would replace the user's saved work.
class App {
 public:
  // `share_config` says where this service's shares and receives travel
  // and how the client names itself there.
  explicit App(std::unique_ptr<core::Storage> storage, wormhole::Config share_config = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Lifecycle hooks, called by the shell (never offered to the page).
  // Keeps the event sink, loads the state file and installs the workspace.
  // Bridge calls that come first wait for it, so it must run on a thread
  // that never waits for a bridge call. `ctx` may be null (tests, no page).
  void Startup(shell::EventSink* ctx);
  // Hands a last snapshot to the store and closes it; writes nothing when
  // the workspace was never installed.
  void Shutdown();
  // Acts on a launch's arguments: opens every wormhole-transfer: link and,
  // for kForgetClosedTabsArg, forgets the closed tabs (once the workspace is
  // installed, when it is not yet). Ignores everything else.
  void OpenArguments(const std::vector<std::string>& args);
  // A later launch's arguments, handed over by the shell.
  void OnSecondInstanceLaunch(const std::vector<std::string>& args, const std::string& cwd);

  // What start-up has to tell the user, once: {"message","keptPath"} when
  // the state file could not be used and was kept aside, else "null". A
  // later call, or a later run, answers "null".
  std::string TakeStartupNotice();

  // Waits until the workspace is installed. False when the service stopped
  // without ever installing it: such a call must not be answered.
  bool AwaitStarted();

  // Tab commands. An index outside the list changes nothing.
  core::State GetState();
  void SaveTab(int64_t index, std::string body, int64_t cursor_line);
  // SaveTab by difference: applies the page's `changes` (UTF-16 offsets into
  // the text it last had confirmed, `base_length` units long) to the stored
  // text, so that a keystroke costs the same in any size of tab. The tab
  // then holds exactly what SaveTab of the edited text would have stored.
  // Fails, changing nothing, when the changes do not fit the stored text (or
  // there is no tab at `index`); the message says why ("save: …").
  Status SaveTabChanges(int64_t index, int64_t base_length,
                             const std::vector<core::TextChange>& changes, int64_t new_length,
                             int64_t cursor_line);
  core::State NewTab();
  core::State CloseTab(int64_t index);
  core::State SetActiveTab(int64_t index);
  core::State RenameTab(int64_t index, std::string title);
  // Puts the most recently closed tab back where it stood (or at the end,
  // when the list has grown shorter since) as it was when closed, and makes
  // it active. With nothing to reopen it changes nothing.
  core::State ReopenClosedTab();
  // Forgets every closed tab: the list is emptied and its file is gone from
  // the disk when this returns. Reopening then finds nothing.
  Status ForgetClosedTabs();
  std::string GetStorageDir();
  std::string GetLastError();
  std::string GetTabFilePath(int64_t index);

  // Text files. Failures come back as a Status whose message is the text the
  // page shows; the dispatch table turns it into the wire form.
  Result<std::string> OpenFile(std::string path);
  Status SaveFileAs(int64_t index, std::string path, std::string text);
  Status SaveCurrentFile(int64_t index, std::string text);
  // Binds `path` and `text` to the tab whose id is `tab_id`, without writing
  // the file: the page calls it after OpenFile, so that opening never
  // rewrites (or re-permissions) the file it just read. The tab is marked
  // unsaved when `text` differs from the file's bytes (a file that was not
  // UTF-8 reaches the page with U+FFFD in place of such bytes).
  Status BindFile(std::string tab_id, std::string path, std::string text);

  // Sharing (gui/app_share.cc). Each start runs one background task and
  // returns at once; outcomes reach the page only as the "share:" events.
  // Starting a share or a receive cancels the current one.
  void ShareSend(std::string label);
  // An empty code does nothing at all.
  void ShareReceive(std::string code);
  void ShareCancel();

  // wormhole-transfer: links, from the command line or a later launch. A
  // link is read and remembered, then announced to the page as "share:link"
  // with {"code"} (and "relay" when it names another server than ours) or
  // {"error"}; nothing connects until the page calls ShareReceive with its
  // code, which then goes to the link's server.
  void OpenShareLink(std::string uri);
  // The last announcement the page has not taken yet ("null" when none), for
  // a page that subscribed after it was made.
  std::string TakeShareLink();
  // The link that gives `code` to a receiver of our relay, and its QR code:
  // {"uri":..,"size":n,"modules":"0110…"}, n×n modules row by row, '1' dark.
  std::string GetShareQrCode(std::string code);

  shell::EventSink* context() const { return ctx_.load(std::memory_order_acquire); }

  // Runs after a saving method's file write and before it records the
  // outcome, without any lock held. Set before the calls it should see.
  void SetAfterFileWriteForTesting(std::function<void()> hook) { after_write_hook_ = std::move(hook); }
  // The clock for the update times the commands set; the system's by
  // default. Set before startup.
  void SetClockForTesting(std::function<Time()> clock) { clock_for_testing_ = std::move(clock); }
  // Runs after SaveTabChanges has built the edited text without the lock,
  // before it takes the lock to store it. Set before the calls it should see.
  void SetBeforeChangesStoredForTesting(std::function<void()> hook) {
    changes_hook_ = std::move(hook);
  }
  // Runs inside every later share once its code exists, before the share
  // task can emit it. Set before the shares it should see.
  void SetShareOpenedForTesting(std::function<void()> hook) { share_opened_hook_ = std::move(hook); }

 private:
  // Takes `mu_` once the workspace is installed (or the service stopped).
  std::unique_lock<std::mutex> LockStarted();
  // Sends one named event with its JSON data to the page; dropped before
  // startup has kept the sink. REQUIRES: neither mu_ nor share_mu_ held.
  void Emit(std::string_view name, std::string json);
  // REQUIRES: mu_ held. The save hand-over of a snapshot of the workspace;
  // never blocks. Nothing is handed over before the workspace is installed.
  void HandOver();
  // REQUIRES: mu_ held. The index of the tab `id` that a file write started
  // on: `index` while it still holds that tab, else the one tab that has
  // that id now; -1 when it is gone or ambiguous.
  int64_t FindTab(int64_t index, const std::string& id) const;
  // REQUIRES: mu_ held. Binds `path` and `text` to the tab; `dirty` says
  // whether the file is known to hold something else.
  void BindLocked(int64_t index, const std::string& path, std::string text, bool dirty = false);
  // REQUIRES: mu_ held. What a save from the editor stores: the text, the
  // cursor line, the update time and the unsaved mark, then the hand-over.
  void StoreTextLocked(core::Tab& t, std::string body, int64_t cursor_line);
  // REQUIRES: mu_ held. Keeps the tab at `index`, about to be closed or
  // emptied, for ReopenClosedTab, unless it holds nothing worth reopening.
  void RememberClosedLocked(int64_t index);

  std::atomic<shell::EventSink*> ctx_{nullptr};
  const std::unique_ptr<core::Storage> storage_;
  // The tabs closed in this run and earlier ones, newest first; every change
  // is handed to `closed_store_`, which writes them in the background.
  const std::unique_ptr<core::ClosedTabStore> closed_store_;
  core::State state_;
  std::vector<core::ClosedTab> closed_;
  std::mutex mu_;
  std::condition_variable started_cv_;  // signalled when installed or stopped
  bool installed_ = false;
  bool stopped_ = false;
  bool forget_at_start_ = false;  // asked for before the workspace was installed
  std::string startup_notice_;  // JSON; "" when there is none or it was taken

  // The notice for a state file kept aside at `kept_path`, as JSON.
  static std::string RecoveryNotice(const std::string& kept_path);

  std::function<void()> after_write_hook_;  // tests only; set before use
  std::function<void()> changes_hook_;      // tests only; set before use
  std::function<Time()> clock_for_testing_;  // tests only; set before startup
  Time Now() const { return clock_for_testing_ ? clock_for_testing_() : Time::Now(); }
  std::function<void()> share_opened_hook_;  // tests only; set before use
  const wormhole::Config share_config_;

  // The bodies of the share and receive tasks; they take no share lock.
  void ShareTask(std::stop_token stop, core::Tab tab, std::string label);
  void ReceiveTask(std::stop_token stop, std::string code, wormhole::Config config);
  // Replaces the current session with one that `stop` cancels.
  void ReplaceSession(std::stop_source stop);

  std::mutex share_mu_;
  std::unique_ptr<ShareSession> share_ses_;
  std::optional<wormhole::TransferLink> link_;  // GUARDED_BY(share_mu_): the last good link
  std::string untaken_link_;  // GUARDED_BY(share_mu_): the last announcement, "" once taken

  // Last, so that it is destroyed first: its destructor cancels and joins
  // every share task while the state they touch still exists. In the
  // product this runs only after shutdown has written the state.
  ShareTasks share_tasks_;
};

}  // namespace jotwick::gui
