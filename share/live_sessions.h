// Tabs edited together: each live session joins one tab of ours to one of a
// peer's over a live channel. The service checks every record both ways,
// makes the guest's tab from the host's text, and otherwise passes the
// records between the channel and the page, which keeps the editors in step.
// Nothing here touches a tab's text: each side's page saves its tab as it
// saves any other. The page hears of each session's start, the peer's
// records and its end (ShareEvents' "live:" calls).
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "share/live_record.h"
#include "share/share_events.h"
#include "share/shared_tabs.h"
#include "wormhole/live.h"

namespace jotwick::share {

class LiveSession;

// Threads: the methods are called from bridge and share task threads; the
// channels call in on their own I/O threads. Guarded by `mu_`: `sessions_`,
// `retired_`, `stopped_`. No event is emitted, and no channel is destroyed,
// while `mu_` is held; a channel is never destroyed on its own I/O thread
// (ended sessions wait in `retired_` for a call from another thread).
class LiveSessions {
 public:
  // `max_record`: the channels' limit on one record, in bytes.
  LiveSessions(SharedTabs& workspace, ShareEvents& events, size_t max_record);
  ~LiveSessions();
  LiveSessions(const LiveSessions&) = delete;
  LiveSessions& operator=(const LiveSessions&) = delete;

  // A host's channel for tab `id` (titled `title` when it was shared) has
  // joined; the page is told, and answers with Begin once it holds the tab
  // in step.
  void HostJoined(std::string id, std::string title, std::string name,
                  std::shared_ptr<wormhole::LiveChannel> channel);
  // A guest's channel has joined; the tab is made once the host's text is in.
  void GuestJoined(std::string name, std::shared_ptr<wormhole::LiveChannel> channel);

  // The host page's text for tab `id`, as the guest starts from it, and its
  // line ending ("\n", "\r\n" or "\r").
  Status Begin(const std::string& id, const std::string& text, const std::string& eol);
  // A record from our page for the peer of tab `id`.
  Status Send(const std::string& id, std::string_view record);
  // Ends the session of tab `id`, if it has one.
  void Stop(const std::string& id);
  // Ends every session; afterwards none emits.
  void StopAll();

  // What a peer may send: records a second, and bytes a second once the
  // tab exists, with room at once for a paste as large as a record may be.
  static constexpr int kMaxRecordsPerSecond = 2000;
  static constexpr double kBytesPerSecond = 8 << 20;
  static constexpr double kBurstBytes = 64 << 20;

 private:
  friend class LiveSession;
  // Starts the records and the end of `s` coming to this registry.
  void Listen(const std::shared_ptr<LiveSession>& s);
  void OnRecord(const std::shared_ptr<LiveSession>& s, std::string record);
  void OnEnd(const std::shared_ptr<LiveSession>& s, std::string why);
  // Ends `s` with `why` for the page, telling the peer first when we are
  // the side that stops; REQUIRES: mu_ not held.
  void End(const std::shared_ptr<LiveSession>& s, std::string why, bool tell_peer = false);
  void GuestTabReady(const std::shared_ptr<LiveSession>& s);
  std::shared_ptr<LiveSession> Find(const std::string& id);
  // Drops the ended sessions, which waits for their channels' threads (a
  // closing channel may wait a moment for its peer), so it is done where
  // nobody waits for it: on a stop, never on a record's way out.
  // REQUIRES: not on a channel's I/O thread.
  void Reap();

  SharedTabs& workspace_;
  ShareEvents& events_;
  const size_t max_record_;
  std::mutex mu_;
  std::vector<std::shared_ptr<LiveSession>> sessions_;
  std::vector<std::shared_ptr<LiveSession>> retired_;
  bool stopped_ = false;
};

}  // namespace jotwick::share
