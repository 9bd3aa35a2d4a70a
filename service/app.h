// The application service: the workspace and sharing, each a service of its
// own under its own lock, and the process's hooks that start and stop them.
// The page reaches both through the dispatch table (service/dispatch.h).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/bridge_events.h"
#include "service/workspace_service.h"
#include "share/share_service.h"
#include "shell/bridge.h"
#include "store/storage.h"
#include "wormhole/client.h"

namespace jotwick::service {

// The argument that asks a launch to forget the closed tabs (the desktop
// entry's action of that name).
inline constexpr char kForgetClosedTabsArg[] = "--forget-closed-tabs";

// Threads: Startup runs on a task of its own while the page loads; bridge
// calls arrive on worker threads; PrepareQuit on a worker thread; Shutdown
// runs once the window is gone. The store's writer thread tells the page
// (BridgeEvents::SaveStatus) whenever writing the workspace starts failing
// or works again. Constant after construction: both services. Guarded by
// `status_mu_`: `write_status_`.
class App {
 public:
  // `share_settings` say where this service's shares and receives travel
  // and how the client names itself there, or why a setting cannot be used.
  explicit App(std::unique_ptr<store::Storage> storage, share::ShareSettings share_settings = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Lifecycle hooks, called by the shell (never offered to the page).
  // Keeps the event sink, loads the state file and installs the workspace.
  // Bridge calls that come first wait for it, so it must run on a thread
  // that never waits for a bridge call. `sink` may be null (tests, no page).
  void Startup(shell::EventSink* sink);
  // Hands a last snapshot to the store and closes it; then ends the shares
  // in flight, which would end with the process anyway.
  void Shutdown();
  // Asked before the window closes, once the page has sent its unsent
  // edits: makes the workspace durable. True when the program may end;
  // false when the write failed, after telling the page why
  // (BridgeEvents::QuitFailed); the page then asks to quit again or to quit
  // anyway. Blocks on the disk: never on the main thread.
  bool PrepareQuit();
  // Acts on a launch's arguments: opens every wormhole-transfer: link and,
  // for kForgetClosedTabsArg, forgets the closed tabs (once the workspace is
  // installed, when it is not yet). Ignores everything else.
  void OpenArguments(const std::vector<std::string>& args);
  // A later launch's arguments, handed over by the shell.
  void OnSecondInstanceLaunch(const std::vector<std::string>& args, const std::string& cwd);

  // The store's write status as "save:status" last told it, for a page
  // that was not there to hear it (a page loaded again).
  Status WriteStatus() const;

  WorkspaceService& workspace() { return workspace_; }
  share::ShareService& share() { return share_; }
  // The sink Startup kept; null before it (test hosts emit through it).
  shell::EventSink* events() const { return events_.sink(); }

 private:
  // Before the services, which tell it: it outlives their tasks.
  BridgeEvents events_;
  mutable std::mutex status_mu_;
  Status write_status_;  // guarded by status_mu_
  WorkspaceService workspace_;
  // After the workspace, which it uses: destroyed first, with its tasks.
  share::ShareService share_;
};

}  // namespace jotwick::service
