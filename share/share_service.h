// The sharing half of the service: one share or receive at a time, each on
// a background task of its own, reporting to the page through ShareEvents;
// wormhole-transfer: links and the QR code of a share. It reaches
// the workspace only through SharedTabs::ActiveTab and
// AddReceivedTab, so the two halves never hold each other's lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/model.h"
#include "share/live_sessions.h"
#include "share/share_events.h"
#include "share/share_qr.h"
#include "share/share_tasks.h"
#include "share/share_transfer.h"
#include "share/shared_tabs.h"
#include "wormhole/client.h"
#include "wormhole/transfer_uri.h"

namespace jotwick::share {

// Threads: the methods are called from bridge worker threads, concurrently;
// each share or receive runs on a task of its own (share_tasks_).
// Constant after construction: `workspace_`, `events_`, `settings_`.
// Guarded by `mu_`: `cancel_`, `link_`, `untaken_link_`. No event is told
// while `mu_` is held, and `mu_` is never held while the workspace's lock
// is taken.
class ShareService {
 public:
  // `settings` say where shares and receives travel and how the client
  // names itself there, or why a setting cannot be used. `events` hears of
  // every share, receive, link and live session.
  ShareService(SharedTabs& workspace, ShareEvents& events, ShareSettings settings);
  ShareService(const ShareService&) = delete;
  ShareService& operator=(const ShareService&) = delete;

  // Starts sharing the active tab with `label`; returns at once. Starting a
  // share or a receive cancels the current one.
  void Send(std::string label);
  // As Send, offering the peer to edit the tab together (live_sessions.h);
  // a peer that cannot is sent a copy, and LiveCopy says so before Done.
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
  // link is read and remembered, then announced (ShareEvents::Link) with
  // its code, and the server it names when that is not ours, or why it
  // cannot be used; nothing connects until the page calls Receive with its
  // code, which then goes to the link's server.
  void OpenLink(std::string uri);
  // The last announcement the page has not taken yet, for a page that
  // subscribed after it was made.
  std::optional<LinkAnnouncement> TakeLink();
  // The link that gives `code` to a receiver of our relay, and its QR code.
  struct QrLink {
    std::string uri;
    share::QrCode qr;
  };
  // None when the link is too long for any QR code.
  std::optional<QrLink> QrCode(std::string code);

  // Runs inside every later share once its code exists, before the share
  // task can emit it. Set before the shares it should see.
  void SetShareOpenedForTesting(std::function<void()> hook) { opened_hook_ = std::move(hook); }

 private:
  // Replaces the current session with one that `stop` cancels.
  void ReplaceSession(std::stop_source stop);
  // The bodies of the share and receive tasks; they take no share lock.
  void ShareTask(std::stop_token stop, core::Tab tab, std::string label);
  void LiveShareTask(std::stop_token stop, core::Tab tab, std::string label);
  void ReceiveTask(std::stop_token stop, std::string code, std::string name, ShareSettings settings);

  SharedTabs& workspace_;
  // Told without mu_ held.
  ShareEvents& events_;
  const ShareSettings settings_;
  std::function<void()> opened_hook_;  // tests only; set before use

  std::mutex mu_;
  // Cancels the share or receive in flight; may be called any number of
  // times, only the first call has an effect.
  std::function<void()> cancel_;
  std::optional<wormhole::TransferLink> link_;  // the last good link
  std::optional<LinkAnnouncement> untaken_link_;  // the last announcement, none once taken

  LiveSessions live_;
  // Last, so that it is destroyed first: its destructor cancels and joins
  // every task while what they touch still exists.
  ShareTasks tasks_;
};

}  // namespace jotwick::share
