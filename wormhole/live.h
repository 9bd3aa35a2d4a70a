// A live channel after one code: the two sides agree in the version
// exchange that both can keep a connection open, trade transit hints through
// the mailbox, and then speak sealed records both ways over transit. The
// mailbox carries only the set-up. What the records mean is the caller's.
//
// A host offers the channel; when the peer has not said it can take one (the
// reference tools, other programs, older versions of ours), the host's text
// goes as an ordinary text message instead, and the host is told so.
//
// Threading as in client.h: each call makes a client of its own with one I/O
// thread, which lives as long as the channel; every member function may be
// called from any thread; events are called on the I/O thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "wormhole/config.h"
#include "wormhole/error.h"
#include "wormhole/live_events.h"

namespace wormhole {

// What each side states in its version message when it can take a channel.
inline constexpr char kLiveAbility[] = "jotwick-live-v1";

class LiveLink;  // the running exchange and its I/O thread; internal

class LiveChannel {
 public:
  using Events = LiveEvents;

  explicit LiveChannel(std::unique_ptr<LiveLink> link);
  ~LiveChannel();  // closes the channel (CloseWhenSent) and waits for its thread
  LiveChannel(const LiveChannel&) = delete;
  LiveChannel& operator=(const LiveChannel&) = delete;

  // Records the peer sends before Start wait for it.
  void Start(Events events);
  // Queues a non-empty record of at most Config::live_max_record bytes;
  // records arrive whole and in order. Ignored once the channel ended.
  void Send(std::string record);
  // Sends the records `next` gives (on the I/O thread), in order, until it
  // gives an empty one, only as fast as the peer reads them: a large text
  // never waits whole in the write queue, and while the peer reads nothing
  // `next` is not called and nothing wakes for it. Records sent meanwhile
  // go after.
  void SendFrom(std::function<std::string()> next);
  // Ends the channel at once; records still queued may be lost.
  void Close();
  // Ends it once the records queued so far are written and the peer has
  // closed its end (it is expected to on a last record that says so), or
  // after a few seconds at most. The destructor does this too.
  void CloseWhenSent();
  // "direct" or "relay": how the connection was made.
  std::string path() const;

  // Tests only. Stops taking the peer's records off the connection, or
  // takes them again; heartbeats still go out.
  void PauseReadingForTesting(bool paused);
  using TestCounts = LiveTestCounts;
  TestCounts CountsForTesting() const;

 private:
  std::unique_ptr<LiveLink> link_;
};

// How the peer joined: a channel, or none when the text went as a copy.
struct LiveJoin {
  std::shared_ptr<LiveChannel> channel;
};

class LiveResult {
 public:
  explicit LiveResult(std::unique_ptr<LiveLink> link);
  LiveResult(LiveResult&&) noexcept;
  LiveResult& operator=(LiveResult&&) noexcept;
  ~LiveResult();

  // Blocks until the peer has joined or the exchange failed. Once only.
  Result<LiveJoin> Wait();

 private:
  std::unique_ptr<LiveLink> link_;
};

struct LiveStarted {
  std::string code;
  LiveResult result;
};

// Like SendText: connects, makes the code and returns; the rest goes on in
// the background under `stop`. `copy_text` is what a peer that cannot take
// a channel gets instead.
Result<LiveStarted> OfferLive(std::stop_token stop, std::string_view copy_text,
                              const Config& config = Config{});

// Internal to the client, for Receive (client.h) with Config::live set:
// redeems `code` stating the ability. Gives the channel when the host
// offered one, or else the exchange, still running, for a text or file
// offer to finish as in any receive.
class Transfer;
struct LiveGuest {
  std::shared_ptr<LiveChannel> channel;
  std::unique_ptr<Transfer> transfer;
};
Result<LiveGuest> JoinLive(std::stop_token stop, std::string_view code, const Config& config);

}  // namespace wormhole
