#include "wormhole/transit.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sodium.h>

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

constexpr size_t kReadChunk = 64u << 10;

// This host's IPv4 addresses, loopback included: two programs on one
// machine find each other there.
std::vector<std::string> HostAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {"127.0.0.1"};
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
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

// ---- RecordPipe ----

RecordPipe::RecordPipe(tcp::socket socket, const std::string& transit_key, bool sender,
                       size_t max_record)
    : socket_(std::move(socket)),
      sealer_(transit_key, sender),
      opener_(transit_key, sender, max_record),
      max_record_(max_record) {
  error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
}

RecordPipe::~RecordPipe() = default;

void RecordPipe::Start(Events events) {
  events_ = std::move(events);
  ReadNext();
}

void RecordPipe::ReadNext() {
  in_.resize(kReadChunk);
  socket_.async_read_some(asio::buffer(in_), [self = shared_from_this()](error_code ec, size_t n) {
    if (self->closed_) return;
    if (ec) return self->End(Error(ec == asio::error::eof ? "peer closed the connection"
                                                          : "connection lost: " + ec.message()));
    self->last_read_ = std::chrono::steady_clock::now();
    self->opener_.Feed(std::string_view(self->in_.data(), n));
    while (!self->closed_) {
      auto record = self->opener_.Next();
      if (!record) break;
      if (!record->ok()) return self->End(record->error());
      // A pipe closing once its queue is sent still reads, and drops what comes.
      if (self->events_.on_record) self->events_.on_record(std::move(*record).value());
    }
    if (!self->closed_) self->ReadNext();
  });
}

void RecordPipe::Send(std::string_view record) {
  if (closed_ || write_failed_) return;
  if (record.size() > max_record_) return End(Error("record too large to send"));
  outbox_.push_back(sealer_.Seal(record));
  queued_ += outbox_.back().size();
  WriteNext();
}

void RecordPipe::CloseWhenSent(std::function<void()> closed) {
  closed_when_sent_ = std::move(closed);
  events_ = {};
  WriteNext();
}

void RecordPipe::WriteNext() {
  if (closed_ || writing_) return;
  if (outbox_.empty()) return;
  writing_ = true;
  asio::async_write(socket_, asio::buffer(outbox_.front()),
                    [self = shared_from_this()](error_code ec, size_t) {
                      self->writing_ = false;
                      if (self->closed_) return;
                      if (ec) {
                        // The peer's side is gone, but what it sent before
                        // may still wait to be read: the reader ends the pipe
                        // once that is in (or the line is dead both ways).
                        self->write_failed_ = true;
                        self->outbox_.clear();
                        self->queued_ = 0;
                        return;
                      }
                      self->queued_ -= self->outbox_.front().size();
                      self->outbox_.pop_front();
                      self->WriteNext();
                    });
}

void RecordPipe::End(Error why) {
  if (closed_) return;
  closed_ = true;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  // The handlers may hold this pipe; letting go of them ends the cycle.
  Events events = std::move(events_);
  events_ = {};
  auto closed = std::move(closed_when_sent_);
  closed_when_sent_ = nullptr;
  if (events.on_closed) events.on_closed(std::move(why));
  if (closed) closed();
}

void RecordPipe::Close() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->closed_when_sent_ = nullptr;
    if (self->closed_) return;
    self->closed_ = true;
    self->events_ = {};
    error_code ignored;
    self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
    self->socket_.close(ignored);
  });
}

// ---- TransitConnector ----

struct TransitConnector::Attempt {
  explicit Attempt(asio::io_context& ioc) : socket(ioc), resolver(ioc) {}
  tcp::socket socket;
  tcp::resolver resolver;
  std::string in;
  bool relay = false;
  bool done = false;
};

TransitConnector::TransitConnector(asio::io_context& ioc, bool sender, TransitSettings settings)
    : ioc_(ioc),
      sender_(sender),
      settings_(std::move(settings)),
      relay_timer_(ioc),
      deadline_(ioc) {
  std::string side(8, '\0');
  randombytes_buf(side.data(), side.size());
  relay_side_ = ToHex(side);
}

TransitConnector::~TransitConnector() { Wipe(key_); }

TransitHints TransitConnector::Listen() {
  TransitHints ours;
  ours.relays = settings_.relays;
  if (!settings_.direct) return ours;
  error_code ec;
  acceptor_.emplace(ioc_);
  acceptor_->open(tcp::v4(), ec);
  if (!ec) acceptor_->bind(tcp::endpoint(tcp::v4(), 0), ec);
  if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    // No direct path from the peer to us; ours to it and the relays remain.
    acceptor_.reset();
    return ours;
  }
  const uint16_t port = acceptor_->local_endpoint(ec).port();
  for (const auto& address : HostAddresses()) ours.direct.push_back({address, port});
  return ours;
}

void TransitConnector::Connect(std::string transit_key, TransitHints peer, Done done) {
  key_ = std::move(transit_key);
  peer_ = std::move(peer);
  done_ = std::move(done);
  deadline_.expires_after(settings_.connect_timeout);
  deadline_.async_wait([self = shared_from_this()](error_code ec) {
    if (!ec) self->Finish(Error("could not connect to the peer: timed out"));
  });
  if (acceptor_) Accept();
  if (settings_.direct) {
    for (const auto& e : peer_.direct) Dial(e, false);
  }
  std::vector<TransitEndpoint> relays = settings_.relays;
  for (const auto& e : peer_.relays) {
    if (std::find(relays.begin(), relays.end(), e) == relays.end()) relays.push_back(e);
  }
  const bool direct_possible = settings_.direct && (!peer_.direct.empty() || acceptor_);
  relay_timer_.expires_after(direct_possible ? settings_.relay_delay : std::chrono::milliseconds(0));
  relay_timer_.async_wait([self = shared_from_this(), relays](error_code ec) {
    if (ec || self->finished_) return;
    for (const auto& e : relays) self->Dial(e, true);
  });
}

void TransitConnector::Cancel() {
  asio::post(ioc_, [self = shared_from_this()] { self->Finish(Error(kCancelled)); });
}

void TransitConnector::Accept() {
  auto a = std::make_shared<Attempt>(ioc_);
  acceptor_->async_accept(a->socket, [self = shared_from_this(), a](error_code ec) {
    if (self->finished_ || !self->acceptor_) return;
    if (!ec) {
      self->attempts_.push_back(a);
      self->Handshake(a);
    }
    self->Accept();
  });
}

void TransitConnector::Dial(const TransitEndpoint& to, bool relay) {
  auto a = std::make_shared<Attempt>(ioc_);
  a->relay = relay;
  attempts_.push_back(a);
  a->resolver.async_resolve(
      to.host, std::to_string(to.port),
      [self = shared_from_this(), a](error_code ec, tcp::resolver::results_type results) {
        if (self->finished_ || a->done) return;
        if (ec) return self->Drop(a);
        asio::async_connect(a->socket, results, [self, a](error_code ec, const tcp::endpoint&) {
          if (self->finished_ || a->done) return;
          if (ec) return self->Drop(a);
          if (!a->relay) return self->Handshake(a);
          auto line = std::make_shared<std::string>(RelayHandshake(self->key_, self->relay_side_));
          asio::async_write(a->socket, asio::buffer(*line), [self, a, line](error_code ec, size_t) {
            if (self->finished_ || a->done) return;
            if (ec) return self->Drop(a);
            a->in.assign(sizeof kRelayOk - 1, '\0');
            asio::async_read(a->socket, asio::buffer(a->in), [self, a](error_code ec, size_t) {
              if (self->finished_ || a->done) return;
              if (ec || a->in != kRelayOk) return self->Drop(a);
              self->Handshake(a);
            });
          });
        });
      });
}

void TransitConnector::Handshake(std::shared_ptr<Attempt> a) {
  auto ours = std::make_shared<std::string>(sender_ ? SenderHandshake(key_) : ReceiverHandshake(key_));
  const std::string theirs = sender_ ? ReceiverHandshake(key_) : SenderHandshake(key_);
  asio::async_write(a->socket, asio::buffer(*ours), [self = shared_from_this(), a, ours](error_code ec, size_t) {
    if (self->finished_ || a->done) return;
    if (ec) self->Drop(a);
  });
  a->in.assign(theirs.size(), '\0');
  asio::async_read(a->socket, asio::buffer(a->in),
                   [self = shared_from_this(), a, theirs](error_code ec, size_t) {
                     if (self->finished_ || a->done) return;
                     if (ec || a->in != theirs) return self->Drop(a);
                     if (self->sender_) {
                       // The first connection to prove itself wins.
                       if (self->chosen_) return self->Drop(a);
                       self->chosen_ = true;
                       auto go = std::make_shared<std::string>(kGo);
                       asio::async_write(a->socket, asio::buffer(*go),
                                         [self, a, go](error_code ec, size_t) {
                                           if (self->finished_) return;
                                           if (ec) {
                                             self->chosen_ = false;
                                             return self->Drop(a);
                                           }
                                           self->Won(a);
                                         });
                       return;
                     }
                     a->in.assign(sizeof kGo - 1, '\0');
                     asio::async_read(a->socket, asio::buffer(a->in), [self, a](error_code ec, size_t) {
                       if (self->finished_ || a->done) return;
                       if (ec || a->in != kGo) return self->Drop(a);
                       self->Won(a);
                     });
                   });
}

void TransitConnector::Drop(const std::shared_ptr<Attempt>& a) {
  a->done = true;
  error_code ignored;
  a->socket.close(ignored);
}

void TransitConnector::Won(std::shared_ptr<Attempt> a) {
  auto pipe = std::make_shared<RecordPipe>(std::move(a->socket), key_, sender_, settings_.max_record);
  pipe->set_path(a->relay ? "relay" : "direct");
  Finish(std::move(pipe));
}

void TransitConnector::Finish(Result<std::shared_ptr<RecordPipe>> result) {
  if (finished_) return;
  finished_ = true;
  relay_timer_.cancel();
  deadline_.cancel();
  error_code ignored;
  if (acceptor_) acceptor_->close(ignored);
  for (auto& a : attempts_) {
    a->done = true;
    a->resolver.cancel();
    if (a->socket.is_open()) a->socket.close(ignored);
  }
  attempts_.clear();
  Wipe(key_);
  if (done_) {
    Done done = std::move(done_);
    done(std::move(result));
  }
}

}  // namespace wormhole
