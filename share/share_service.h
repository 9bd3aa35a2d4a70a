// The sharing half of the service: one share or receive at a time, each on
// a background task of its own, reporting to the page through the "share:"
// events; wormhole-transfer: links and the QR code of a share. It reaches
// the workspace only through SharedTabs::ActiveTab and
// AddReceivedTab, so the two halves never hold each other's lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/model.h"
#include "share/live_sessions.h"
#include "share/share_tasks.h"
#include "share/share_transfer.h"
#include "share/shared_tabs.h"
#include "shell/bridge.h"
#include "wormhole/client.h"
#include "wormhole/transfer_uri.h"

namespace jotwick::share {

// Threads: the methods are called from bridge worker threads, concurrently;
// each share or receive runs on a task of its own (share_tasks_).
// Constant after construction: `workspace_`, `settings_`. `sink_` is set
// once, before the first call that could emit. Guarded by `mu_`: `cancel_`,
// `link_`, `untaken_link_`. No event is emitted while `mu_` is held, and
// `mu_` is never held while the workspace's lock is taken.
class ShareService {
 public:
  // `settings` say where shares and receives travel and how the client
  // names itself there, or why a setting cannot be used.
  ShareService(SharedTabs& workspace, ShareSettings settings);
  ShareService(const ShareService&) = delete;
  ShareService& operator=(const ShareService&) = delete;

  // Where the events go; null drops them. Set before the first share.
  void SetEventSink(shell::EventSink* sink) { sink_.store(sink, std::memory_order_release); }

  // Starts sharing the active tab with `label`; returns at once. Starting a
  // share or a receive cancels the current one.
  void Send(std::string label);
  // As Send, offering the peer to edit the tab together (live_sessions.h);
  // a peer that cannot is sent a copy, and "live:copy" says so before
  // "share:done".
  void SendLive(std::string label);
  // Starts receiving with `code`; an empty code does nothing at all. A host
  // that offers to edit together is taken up, with `name` as ours.
  void Receive(std::string code, std::string name = "");
  void Cancel();
  // Ends every session and task in flight and waits for them: afterwards
  // none can emit an event or touch the workspace.
  void StopAll() {
    live_.StopAll();
    tasks_.StopAll();
  }
  LiveSessions& live() { return live_; }

  // A wormhole-transfer: link, from the command line or a later launch. A
  // link is read and remembered, then announced to the page as "share:link"
  // with {"code"} (plus "via" and "plain" when it names another server than
  // ours) or {"error"}; nothing connects until the page calls Receive with
  // its code, which then goes to the link's server.
  void OpenLink(std::string uri);
  // The last announcement the page has not taken yet ("null" when none), for
  // a page that subscribed after it was made.
  std::string TakeLink();
  // The link that gives `code` to a receiver of our relay, and its QR code:
  // {"uri":..,"size":n,"modules":"0110…"}, n×n modules row by row, '1' dark.
  std::string QrCode(std::string code);

  // Runs inside every later share once its code exists, before the share
  // task can emit it. Set before the shares it should see.
  void SetShareOpenedForTesting(std::function<void()> hook) { opened_hook_ = std::move(hook); }

 private:
  // Sends one named event with its JSON data to the page. REQUIRES: mu_ not held.
  void Emit(std::string_view name, std::string json);
  // Replaces the current session with one that `stop` cancels.
  void ReplaceSession(std::stop_source stop);
  // The bodies of the share and receive tasks; they take no share lock.
  void ShareTask(std::stop_token stop, core::Tab tab, std::string label);
  void LiveShareTask(std::stop_token stop, core::Tab tab, std::string label);
  void ReceiveTask(std::stop_token stop, std::string code, std::string name, ShareSettings settings);

  SharedTabs& workspace_;
  const ShareSettings settings_;
  std::atomic<shell::EventSink*> sink_{nullptr};
  std::function<void()> opened_hook_;  // tests only; set before use

  std::mutex mu_;
  // Cancels the share or receive in flight; may be called any number of
  // times, only the first call has an effect.
  std::function<void()> cancel_;
  std::optional<wormhole::TransferLink> link_;  // the last good link
  std::string untaken_link_;  // the last announcement, "" once taken

  LiveSessions live_;
  // Last, so that it is destroyed first: its destructor cancels and joins
  // every task while what they touch still exists.
  ShareTasks tasks_;
};

}  // namespace jotwick::share
