// A transit connection: one TCP stream between the two sides of a wormhole,
// direct or through a relay, that carries sealed records both ways.
//
// The connector listens on this host's addresses, names them and our relays
// to the peer as hints, then tries every hint of the peer's at once (relays a
// moment later when a direct path may exist) and keeps the first connection
// whose handshake proves it reaches our peer. The sender decides which one
// wins; the receiver takes the one the sender says "go" on.
//
// Threading: everything runs on the I/O thread of the io_context given;
// Cancel() and Close() may be called from any thread (they post).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wormhole/transit_wire.h"

namespace wormhole {

struct TransitSettings {
  std::vector<TransitEndpoint> relays;  // ours; the peer may name more
  // Listen on this host's addresses and try the peer's hints; off, only our
  // own relays serve (the peer's relays would learn our address too).
  bool direct = true;
  // With a direct path possible, relays are tried only after this long.
  std::chrono::milliseconds relay_delay{1500};
  // Bounds the whole search for a connection.
  std::chrono::milliseconds connect_timeout{30000};
  // Records longer than this are refused, from either side.
  size_t max_record = 4u << 20;
  // Anyone who can reach this host can connect to the listening socket. At
  // most this many incoming connections are held until they pass the
  // handshake; while that many are, the rest wait in the kernel's queue,
  // which costs us no descriptor. With at most kMaxTransitHints dials and
  // our relays, a search holds some 40 descriptors at most, far below any
  // usual limit: the store's writes always find one.
  size_t max_incoming = 8;
  // A connection we did not ask for (incoming), or a direct one we dialed,
  // that has not passed the handshake this long after it opened is dropped.
  // A relay's answer waits for the other side, so the overall deadline
  // bounds that.
  std::chrono::milliseconds handshake_timeout{5000};
  // An accept that fails for a lasting reason (no descriptor left in the
  // process or the system, no memory) is tried again after this long: at
  // once, it would fail again and again on the same queued connection.
  std::chrono::milliseconds accept_pause{500};
  // Tests on one machine only: listen on 127.0.0.1 and name only it; dial
  // the hints that reach loopback (which CanBeAPeer refuses) and no other
  // address, not even our own relays'. The product never sets it.
  bool local_peers_for_testing = false;
};

// The connection once chosen: records in, records out.
class RecordPipe : public std::enable_shared_from_this<RecordPipe> {
 public:
  struct Events {
    std::function<void(std::string record)> on_record;
    // The connection ended: lost, refused a record, or closed by either side.
    // Called once, never after Close().
    std::function<void(Error why)> on_closed;
  };

  RecordPipe(boost::asio::ip::tcp::socket socket, const std::string& transit_key, bool sender,
             size_t max_record);
  ~RecordPipe();

  void Start(Events events);  // I/O thread
  // Queues a record; records go out whole and in order. I/O thread.
  void Send(std::string_view record);
  // Bytes queued and not yet written.
  size_t queued() const { return queued_; }
  // Runs `drained` once, on the I/O thread, as soon as fewer than `low`
  // bytes are queued (after a write, or soon when that is so already): who
  // holds records back while the queue is long learns when to go on, and
  // nothing wakes while the peer reads nothing. A later call replaces it;
  // never called after Close(), the end or CloseWhenSent. I/O thread.
  void WhenQueuedBelow(size_t low, std::function<void()> drained);
  // When bytes last arrived: a record still on its way counts as a sign of life.
  std::chrono::steady_clock::time_point last_read() const { return last_read_; }
  void Close();  // any thread
  // Sends what is queued, drops what the peer still sends, and calls
  // `closed` once the peer has closed the connection; the caller bounds the
  // wait with Close(). Our side neither shuts nor closes first: a relay ends
  // both of its connections at a half-close, and a socket closed with unread
  // input resets the line, either of which can lose records the peer has not
  // read yet. No other event follows. I/O thread.
  void CloseWhenSent(std::function<void()> closed);
  bool closed() const { return closed_; }
  // "direct" or "relay".
  const std::string& path() const { return path_; }
  void set_path(std::string path) { path_ = std::move(path); }
  // Tests only, I/O thread: stops taking bytes off the connection (what we
  // send still goes out), or takes them again.
  void PauseReadingForTesting(bool paused);

 private:
  void ReadNext();
  void WriteNext();
  // Runs the drain callback if the queue is below its mark.
  void Drained();
  void End(Error why);

  boost::asio::ip::tcp::socket socket_;
  RecordSealer sealer_;
  RecordOpener opener_;
  const size_t max_record_;
  Events events_;
  std::string in_;
  std::deque<std::string> outbox_;
  size_t queued_ = 0;
  std::chrono::steady_clock::time_point last_read_ = std::chrono::steady_clock::now();
  size_t drain_below_ = 0;
  std::function<void()> drained_;
  bool writing_ = false;
  bool reading_ = false;
  bool reading_paused_ = false;
  bool closed_ = false;
  bool write_failed_ = false;  // nothing more can go out; reading on
  std::function<void()> closed_when_sent_;
  std::string path_ = "direct";
};

class TransitConnector : public std::enable_shared_from_this<TransitConnector> {
 public:
  using Done = std::function<void(Result<std::shared_ptr<RecordPipe>>)>;

  TransitConnector(boost::asio::io_context& ioc, bool sender, TransitSettings settings);
  ~TransitConnector();

  // Starts listening (when direct) and returns the hints to give the peer.
  TransitHints Listen();
  // Looks for a connection to the peer; `done` is called once, on the I/O
  // thread. It fails once the deadline passes, or as soon as nothing is
  // left that could still connect (no listening socket, and every dial
  // ended), with the reason each dial failed.
  void Connect(std::string transit_key, TransitHints peer, Done done);
  void Cancel();  // any thread; `done` then reports "cancelled"

 private:
  struct Attempt;
  void Accept();
  // A dial goes through these steps in order, each the handler of the one
  // before; a relay is asked to pair us first. Every step that fails drops
  // the attempt with its reason.
  void Dial(const TransitEndpoint& to, bool relay);
  void OnResolved(const std::shared_ptr<Attempt>& a, boost::system::error_code ec,
                  const boost::asio::ip::tcp::resolver::results_type& results);
  void OnConnected(const std::shared_ptr<Attempt>& a, boost::system::error_code ec);
  void OnRelayAsked(const std::shared_ptr<Attempt>& a, boost::system::error_code ec);
  void OnRelayAnswered(const std::shared_ptr<Attempt>& a, boost::system::error_code ec);
  // Then every connection, dialed or accepted: the handshakes both ways,
  // and the sender's "go" (which the receiver waits for).
  void ArmHandshakeDeadline(const std::shared_ptr<Attempt>& a);
  void Handshake(const std::shared_ptr<Attempt>& a);
  void OnTheirHandshake(const std::shared_ptr<Attempt>& a, boost::system::error_code ec);
  void OnGoSent(const std::shared_ptr<Attempt>& a, boost::system::error_code ec);
  void OnGo(const std::shared_ptr<Attempt>& a, boost::system::error_code ec);
  void Won(const std::shared_ptr<Attempt>& a);
  // The search has ended, or `a` has been let go of.
  bool Over(const Attempt& a) const;
  // Lets go of a failed attempt; a dial's reason is kept for the end.
  void Drop(const std::shared_ptr<Attempt>& a, std::string reason);
  // Ends the search when nothing can connect any more.
  void EndIfNothingLeft();
  Error Failure(std::string why) const;
  void Finish(Result<std::shared_ptr<RecordPipe>> result);

  boost::asio::io_context& ioc_;
  const bool sender_;
  const TransitSettings settings_;
  std::string key_, relay_side_;
  TransitHints peer_;
  Done done_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  // The attempts still running, incoming and dialed.
  std::vector<std::shared_ptr<Attempt>> attempts_;
  size_t incoming_ = 0;  // of attempts_, those accepted
  // "what: why" of each dial that failed, in the order they did.
  std::vector<std::string> reasons_;
  boost::asio::steady_timer relay_timer_, deadline_, accept_pause_;
  bool accepting_ = false;
  bool relays_dialed_ = false;
  bool finished_ = false;
  bool chosen_ = false;  // sender: a connection was told "go"
};

}  // namespace wormhole
