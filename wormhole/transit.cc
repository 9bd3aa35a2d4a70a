/*
 * Runs the race for a connection: each dial or accepted socket becomes an Attempt in attempts_,
 * and asynchronous handlers carry it step by step to Won or Drop. Listen comes before Connect,
 * since it opens the acceptor on which Connect starts accepting. A win, a failure, the deadline
 * and a cancel all end in Finish, which sets finished_ and reports once. Handlers still queued
 * then find finished_ or the attempt's done flag set and leave the attempt alone. Pending handlers
 * hold shared_from_this(), so the connector must be owned by a shared_ptr.
 */
#include "wormhole/transit.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sodium.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "wormhole/crypto.h"

namespace wormhole {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// This host's IPv4 addresses, loopback included: two programs on one
// machine find each other there.
std::vector<std::string> HostAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {"127.0.0.1"};
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // getifaddrs can list an interface without an address, so the null test must come before the
    // family is read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    auto address = asio::ip::address_v4(ntohl(in->sin_addr.s_addr)).to_string();
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

// ---- TransitConnector ----

struct TransitConnector::Attempt {
  Attempt(asio::io_context& ioc, std::string what) : socket(ioc), timer(ioc), what(std::move(what)) {}
  tcp::socket socket;
  std::optional<tcp::resolver> resolver;  // dials only
  asio::steady_timer timer;               // the handshake deadline
  // Asio reads into and writes from these two strings in place, so neither may be resized or
  // reassigned while its operation is pending. The shared_ptr captured by each handler keeps them
  // alive even after Drop.
  std::string in;
  std::string out;  // what is being written: the relay's line, then our handshake
  std::string what;  // "HOST:PORT" or "relay HOST:PORT"; empty for an incoming one
  bool relay = false;
  bool trusted = false;  // may reach any address
  bool incoming = false;
  bool done = false;
};

TransitConnector::TransitConnector(asio::io_context& ioc, bool sender, TransitSettings settings)
    : ioc_(ioc),
      sender_(sender),
      settings_(std::move(settings)),
      relay_timer_(ioc),
      deadline_(ioc),
      accept_pause_(ioc) {
  // Made once per connector, so every relay we dial is given the same side: 8 random bytes,
  // written as 16 hex digits.
  std::string side(8, '\0');
  randombytes_buf(side.data(), side.size());
  relay_side_ = ToHex(side);
}

TransitConnector::~TransitConnector() { Wipe(key_); }

TransitHints TransitConnector::Listen() {
  TransitHints ours;
  ours.relays = settings_.relays;
  if (!settings_.direct) return ours;
  // A test's peers all run on this host: it is reached on loopback alone,
  // and names no address another machine could reach.
  const bool local = settings_.local_peers_for_testing;
  error_code ec;
  acceptor_.emplace(ioc_);
  acceptor_->open(tcp::v4(), ec);
  // Port 0 lets the kernel pick a free port, which local_endpoint() reads back below. The first
  // step to fail skips the others and leaves its error in ec for the one check after them.
  if (!ec) acceptor_->bind({local ? asio::ip::address_v4::loopback() : asio::ip::address_v4::any(), 0}, ec);
  if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    // No direct path from the peer to us; ours to it and the relays remain.
    acceptor_.reset();
    return ours;
  }
  const uint16_t port = acceptor_->local_endpoint(ec).port();
  if (local) {
    ours.direct.push_back({"127.0.0.1", port});
    return ours;
  }
  for (const auto& address : HostAddresses()) ours.direct.push_back({address, port});
  return ours;
}

// Call it once. The key must be stored before Accept and Dial run, because their handlers build
// and compare handshakes from key_.
void TransitConnector::Connect(std::string transit_key, TransitHints peer, Done done) {
  key_ = std::move(transit_key);
  peer_ = std::move(peer);
  done_ = std::move(done);
  deadline_.expires_after(settings_.connect_timeout);
  deadline_.async_wait([self = shared_from_this()](error_code ec) {
    // When Finish cancels the timer, this runs with ec set and does nothing.
    if (!ec) self->Finish(self->Failure("timed out"));
  });
  const bool local = settings_.local_peers_for_testing;
  auto usable = [local](const TransitEndpoint& e) { return local || CanBeAPeer(e.host); };
  std::vector<TransitEndpoint> direct;
  if (settings_.direct) {
    std::copy_if(peer_.direct.begin(), peer_.direct.end(), std::back_inserter(direct), usable);
  }
  // Our own relays are the user's choice; the peer's are dialed only when
  // we would tell the peer our address anyway.
  std::vector<TransitEndpoint> relays = settings_.relays;
  if (settings_.direct) {
    for (const auto& e : peer_.relays) {
      // A relay both sides name is dialed once: with A and B ours and B and C the peer's, the list
      // becomes A, B, C.
      if (usable(e) && std::find(relays.begin(), relays.end(), e) == relays.end()) relays.push_back(e);
    }
  }
  if (acceptor_) Accept();
  for (const auto& e : direct) Dial(e, false);
  const bool direct_possible = !direct.empty() || acceptor_;
  // Even at 0 ms the relays are dialed from a timer handler, so `done` is not called from inside
  // Connect, not even when there is nothing to try.
  relay_timer_.expires_after(direct_possible ? settings_.relay_delay : std::chrono::milliseconds(0));
  relay_timer_.async_wait([self = shared_from_this(), relays](error_code ec) {
    if (ec || self->finished_) return;
    self->relays_dialed_ = true;
    for (const auto& e : relays) self->Dial(e, true);
    // Needed when there are no relays and the direct dials have already failed: their own Drop
    // could not end the search while relays_dialed_ was false.
    self->EndIfNothingLeft();
  });
}

void TransitConnector::Cancel() {
  // The connector's state has no lock; posting makes Finish run on the I/O thread like the other
  // handlers. After the end of the search it does nothing.
  asio::post(ioc_, [self = shared_from_this()] { self->Finish(Cancelled()); });
}

void TransitConnector::Accept() {
  // At most one accept is pending. Connect, the accept handler, the pause timer and Drop may all
  // call this freely, as the guard turns surplus calls away. With max_incoming at 8, the eighth
  // held connection stops accepting until a Drop frees a place.
  if (finished_ || !acceptor_ || accepting_ || incoming_ >= settings_.max_incoming) return;
  accepting_ = true;
  auto a = std::make_shared<Attempt>(ioc_, "");
  a->incoming = true;
  acceptor_->async_accept(a->socket, [self = shared_from_this(), a](error_code ec) {
    self->accepting_ = false;
    if (self->finished_ || !self->acceptor_) return;
    if (ec == asio::error::connection_aborted) return self->Accept();
    if (ec) {
      // Out of descriptors (EMFILE, ENFILE) or memory: the connection stays
      // queued and would fail the next accept at once, so wait a little.
      self->accept_pause_.expires_after(self->settings_.accept_pause);
      // accepting_ is already false here, so a Drop during the pause may accept sooner; the guard
      // in Accept then stops this later call if that accept is still pending.
      self->accept_pause_.async_wait([self](error_code ec) {
        if (!ec) self->Accept();
      });
      return;
    }
    // Counted before the Accept below, so that its limit check includes this connection.
    ++self->incoming_;
    self->attempts_.push_back(a);
    self->ArmHandshakeDeadline(a);
    self->Handshake(a);
    self->Accept();
  });
}

void TransitConnector::Dial(const TransitEndpoint& to, bool relay) {
  auto a = std::make_shared<Attempt>(ioc_, (relay ? "relay " : "") + to.host + ":" + std::to_string(to.port));
  a->relay = relay;
  // Our own relays are the user's choice, wherever they are.
  a->trusted = relay && std::find(settings_.relays.begin(), settings_.relays.end(), to) != settings_.relays.end();
  a->resolver.emplace(ioc_);
  attempts_.push_back(a);
  a->resolver->async_resolve(to.host, std::to_string(to.port),
                             [self = shared_from_this(), a](error_code ec, tcp::resolver::results_type results) {
                               self->OnResolved(a, ec, results);
                             });
}

bool TransitConnector::Over(const Attempt& a) const { return finished_ || a.done; }

void TransitConnector::OnResolved(const std::shared_ptr<Attempt>& a, error_code ec,
                                  const tcp::resolver::results_type& results) {
  if (Over(*a)) return;
  if (ec) return Drop(a, ec.message());
  // A name can stand for an address that a literal hint may not name.
  // A test reaches loopback only, whatever it was told, relays included.
  const bool local = settings_.local_peers_for_testing;
  std::vector<tcp::endpoint> usable;
  for (const auto& r : results) {
    const auto address = r.endpoint().address();
    if (local ? address.is_loopback() : a->trusted || CanBeAPeer(address.to_string())) {
      usable.push_back(r.endpoint());
    }
  }
  if (usable.empty()) return Drop(a, local ? "names no loopback address" : "names no address a peer can have");
  // Tries the addresses in turn on the one socket, so OnConnected hears of a failure only when
  // none of them worked.
  asio::async_connect(a->socket, usable, [self = shared_from_this(), a](error_code ec, const tcp::endpoint&) {
    self->OnConnected(a, ec);
  });
}

void TransitConnector::OnConnected(const std::shared_ptr<Attempt>& a, error_code ec) {
  if (Over(*a)) return;
  if (ec) return Drop(a, ec.message());
  if (!a->relay) {
    ArmHandshakeDeadline(a);
    return Handshake(a);
  }
  a->out = RelayHandshake(key_, relay_side_);
  asio::async_write(a->socket, asio::buffer(a->out), [self = shared_from_this(), a](error_code ec, size_t) {
    self->OnRelayAsked(a, ec);
  });
}

void TransitConnector::OnRelayAsked(const std::shared_ptr<Attempt>& a, error_code ec) {
  if (Over(*a)) return;
  if (ec) return Drop(a, ec.message());
  // The -1 leaves out the literal's closing NUL. Reading exactly this many bytes leaves whatever
  // follows the relay's answer, such as the peer's handshake, in the socket for the next read.
  a->in.assign(sizeof kRelayOk - 1, '\0');
  asio::async_read(a->socket, asio::buffer(a->in), [self = shared_from_this(), a](error_code ec, size_t) {
    self->OnRelayAnswered(a, ec);
  });
}

void TransitConnector::OnRelayAnswered(const std::shared_ptr<Attempt>& a, error_code ec) {
  if (Over(*a)) return;
  if (ec) return Drop(a, ec.message());
  if (a->in != kRelayOk) return Drop(a, "the relay refused");
  Handshake(a);
}

void TransitConnector::ArmHandshakeDeadline(const std::shared_ptr<Attempt>& a) {
  a->timer.expires_after(settings_.handshake_timeout);
  a->timer.async_wait([self = shared_from_this(), a](error_code ec) {
    // The timer is not stopped when the handshake matches, so it also bounds the "go". An expiry
    // already queued when the search ends is caught by finished_.
    if (!ec && !self->finished_) self->Drop(a, "no handshake in time");
  });
}

void TransitConnector::Handshake(const std::shared_ptr<Attempt>& a) {
  // Ours goes out while theirs comes in.
  a->out = sender_ ? SenderHandshake(key_) : ReceiverHandshake(key_);
  asio::async_write(a->socket, asio::buffer(a->out), [self = shared_from_this(), a](error_code ec, size_t) {
    // This handler only reports failure; the read below is what moves the attempt on.
    if (!self->Over(*a) && ec) self->Drop(a, ec.message());
  });
  // The expected line's length is known in advance, so the read stops right at its end and takes
  // no byte of the "go" that may follow.
  a->in.assign(sender_ ? ReceiverHandshake(key_).size() : SenderHandshake(key_).size(), '\0');
  asio::async_read(a->socket, asio::buffer(a->in), [self = shared_from_this(), a](error_code ec, size_t) {
    self->OnTheirHandshake(a, ec);
  });
}

void TransitConnector::OnTheirHandshake(const std::shared_ptr<Attempt>& a, error_code ec) {
  if (Over(*a)) return;
  if (ec) return Drop(a, ec.message());
  // The role is part of the line, so two senders, or two receivers, that share a key refuse each
  // other here.
  if (a->in != (sender_ ? ReceiverHandshake(key_) : SenderHandshake(key_))) return Drop(a, "not our peer");
  if (sender_) {
    // The first connection to prove itself wins.
    if (chosen_) return Drop(a, "another connection won");
    // Set before the write completes: a second connection that passes its handshake in the
    // meantime must not be told "go" as well.
    chosen_ = true;
    asio::async_write(a->socket, asio::buffer(kGo, sizeof kGo - 1),
                      [self = shared_from_this(), a](error_code ec, size_t) { self->OnGoSent(a, ec); });
    return;
  }
  a->in.assign(sizeof kGo - 1, '\0');
  asio::async_read(a->socket, asio::buffer(a->in), [self = shared_from_this(), a](error_code ec, size_t) {
    self->OnGo(a, ec);
  });
}

void TransitConnector::OnGoSent(const std::shared_ptr<Attempt>& a, error_code ec) {
  // Tests finished_ rather than Over(): an attempt dropped while "go" was being written must still
  // reach the reset of chosen_, or no later connection could win.
  if (finished_) return;
  if (ec || a->done) {
    // Another connection may win now; a deadline that ended this one said why.
    chosen_ = false;
    return Drop(a, ec ? ec.message() : "no handshake in time");
  }
  Won(a);
}

void TransitConnector::OnGo(const std::shared_ptr<Attempt>& a, error_code ec) {
  if (Over(*a)) return;
  if (ec) return Drop(a, ec.message());
  if (a->in != kGo) return Drop(a, "not our peer");
  Won(a);
}

void TransitConnector::Drop(const std::shared_ptr<Attempt>& a, std::string reason) {
  // An attempt's read, write and timer can each report a failure. Only the first counts, so
  // incoming_ drops by one and a dial leaves one reason.
  if (a->done) return;
  a->done = true;
  error_code ignored;
  a->socket.close(ignored);
  a->timer.cancel();
  if (a->resolver) a->resolver->cancel();
  // `a` is a reference, so callers must pass a shared_ptr of their own and not the element of
  // attempts_ erased here.
  attempts_.erase(std::remove(attempts_.begin(), attempts_.end(), a), attempts_.end());
  if (a->incoming) {
    // Anyone can make these fail; only a dial's reason says something.
    --incoming_;
    // A place is free again. No check for the end is needed, because the search goes on while
    // acceptor_ exists.
    return Accept();
  }
  reasons_.push_back(a->what + ": " + reason);
  EndIfNothingLeft();
}

void TransitConnector::EndIfNothingLeft() {
  // While we listen, the peer may still reach us, so even with every dial failed the search runs
  // on to its deadline.
  if (finished_ || acceptor_ || !relays_dialed_ || !attempts_.empty()) return;
  Finish(Failure(reasons_.empty() ? "nothing to connect to" : ""));
}

Error TransitConnector::Failure(std::string why) const {
  std::string tried;
  // Two failed dials and a timeout give "timed out (HOST:PORT: why; relay HOST:PORT: why)" after
  // the common prefix.
  for (const auto& r : reasons_) tried += (tried.empty() ? "" : "; ") + r;
  if (why.empty()) return Error(ErrorKind::kUnreachable, "could not connect to the peer: " + tried);
  if (tried.empty()) return Error(ErrorKind::kUnreachable, "could not connect to the peer: " + why);
  return Error(ErrorKind::kUnreachable, "could not connect to the peer: " + why + " (" + tried + ")");
}

void TransitConnector::Won(const std::shared_ptr<Attempt>& a) {
  // The order matters: the pipe takes its keys from key_ before Finish wipes it, and moving the
  // socket out leaves the attempt's own one closed, so the sweep in Finish does not end the
  // winner.
  auto pipe = std::make_shared<RecordPipe>(std::move(a->socket), key_, sender_, settings_.max_record);
  pipe->set_path(a->relay ? "relay" : "direct");
  Finish(std::move(pipe));
}

void TransitConnector::Finish(Result<std::shared_ptr<RecordPipe>> result) {
  if (finished_) return;
  finished_ = true;
  relay_timer_.cancel();
  deadline_.cancel();
  accept_pause_.cancel();
  error_code ignored;
  if (acceptor_) acceptor_->close(ignored);
  // Drop is not used here, since it erases from attempts_ and would upset this loop.
  for (auto& a : attempts_) {
    a->done = true;
    a->timer.cancel();
    if (a->resolver) a->resolver->cancel();
    if (a->socket.is_open()) a->socket.close(ignored);
  }
  attempts_.clear();
  Wipe(key_);
  if (done_) {
    // Called last, with the state settled, as the callback may call back in. The local copy frees
    // what the callback captured on return, even if queued handlers still hold the connector.
    Done done = std::move(done_);
    done(std::move(result));
  }
}

}  // namespace wormhole
