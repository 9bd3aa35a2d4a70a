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

#include "core/model.h"
#include "core/storage.h"
#include "gui/bridge.h"
#include "gui/share_tasks.h"
#include "wormhole/client.h"
#include "wormhole/transfer_uri.h"

namespace jotwick::gui {

// The share or receive in flight. `cancel` may be called any number of
// times; only the first call has an effect.
struct ShareSession {
  std::function<void()> cancel;
};

// What OpenFile answers: exactly one of the two is meaningful; on success
// `error` is "", on failure `content` is "".
struct OpenFileResult {
  std::string error;
  std::string content;
};

// Threads: bridge calls arrive on worker threads of their own, concurrently;
// startup runs on a task of its own; shutdown runs once the window is gone.
//
// Constant after construction: `storage` (the pointer; the store is
// thread-safe on its own), `share_config_`. `ctx` is written once by startup, before the
// state is installed, and read by the share tasks.
// Guarded by `mu`: `state`, `installed`, `stopped`.
// Guarded by `shareMu`: `shareSes`, `link_`, `untaken_link_`. The two locks are never held together,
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
  void startup(EventSink* ctx);
  // Hands a last snapshot to the store and closes it; writes nothing when
  // the workspace was never installed.
  void shutdown();
  // A second launch changes nothing here.
  // Opens every wormhole-transfer: link among `args`; changes nothing else.
  void onSecondInstanceLaunch(const std::vector<std::string>& args, const std::string& cwd);

  // Waits until the workspace is installed. False when the service stopped
  // without ever installing it: such a call must not be answered.
  bool awaitStarted();

  // Tab commands. An index outside the list changes nothing.
  core::State GetState();
  void SaveTab(int64_t index, std::string body, int64_t cursorLine);
  core::State NewTab();
  core::State CloseTab(int64_t index);
  core::State SetActiveTab(int64_t index);
  core::State RenameTab(int64_t index, std::string title);
  std::string GetStorageDir();
  std::string GetLastError();
  std::string GetTabFilePath(int64_t index);

  // Text files. The saving methods answer "" on success or the error text.
  OpenFileResult OpenFile(std::string path);
  std::string SaveFileAs(int64_t index, std::string path, std::string text);
  std::string SaveCurrentFile(int64_t index, std::string text);
  // Binds `path` and `text` to the tab whose id is `tabID`, without writing
  // the file: the page calls it after OpenFile, so that opening never
  // rewrites (or re-permissions) the file it just read. The tab is marked
  // unsaved when `text` differs from the file's bytes (a file that was not
  // UTF-8 reaches the page with U+FFFD in place of such bytes).
  std::string BindFile(std::string tabID, std::string path, std::string text);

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

  EventSink* context() const { return ctx.load(std::memory_order_acquire); }

  // Runs after a saving method's file write and before it records the
  // outcome, without any lock held. Set before the calls it should see.
  void SetAfterFileWriteForTesting(std::function<void()> hook) { afterWriteHook = std::move(hook); }
  // Runs inside every later share once its code exists, before the share
  // task can emit it. Set before the shares it should see.
  void SetShareOpenedForTesting(std::function<void()> hook) { share_opened_hook_ = std::move(hook); }

 private:
  // Takes `mu` once the workspace is installed (or the service stopped).
  std::unique_lock<std::mutex> lockStarted();
  // Sends one named event with its JSON data to the page; dropped before
  // startup has kept the sink. REQUIRES: neither mu nor shareMu held.
  void emit(std::string_view name, std::string json);
  // REQUIRES: mu held. The save hand-over of a snapshot of the workspace;
  // never blocks. Nothing is handed over before the workspace is installed.
  void handOver();
  // REQUIRES: mu held. The index of the tab `id` that a file write started
  // on: `index` while it still holds that tab, else the one tab that has
  // that id now; -1 when it is gone or ambiguous.
  int64_t findTab(int64_t index, const std::string& id) const;
  // REQUIRES: mu held. Binds `path` and `text` to the tab; `dirty` says
  // whether the file is known to hold something else.
  void bindLocked(int64_t index, const std::string& path, std::string text, bool dirty = false);

  std::atomic<EventSink*> ctx{nullptr};
  const std::unique_ptr<core::Storage> storage;
  core::State state;
  std::mutex mu;
  std::condition_variable startedCv;  // signalled when installed or stopped
  bool installed = false;
  bool stopped = false;

  std::function<void()> afterWriteHook;  // tests only; set before use
  std::function<void()> share_opened_hook_;  // tests only; set before use
  const wormhole::Config share_config_;

  // The bodies of the share and receive tasks; they take no share lock.
  void shareTask(std::stop_token stop, core::Tab tab, std::string label);
  void receiveTask(std::stop_token stop, std::string code, wormhole::Config config);
  // Replaces the current session with one that `stop` cancels.
  void replaceSession(std::stop_source stop);

  std::mutex shareMu;
  std::unique_ptr<ShareSession> shareSes;
  std::optional<wormhole::TransferLink> link_;  // GUARDED_BY(shareMu): the last good link
  std::string untaken_link_;  // GUARDED_BY(shareMu): the last announcement, "" once taken

  // Last, so that it is destroyed first: its destructor cancels and joins
  // every share task while the state they touch still exists. In the
  // product this runs only after shutdown has written the state.
  ShareTasks shareTasks;
};

}  // namespace jotwick::gui
