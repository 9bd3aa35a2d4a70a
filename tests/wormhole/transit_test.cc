// The transit connector's sockets on this host: which of a peer's hints it
// dials, where it listens, and what its listening socket does with
// connections nobody asked for (the cap on those not through the handshake, their deadline, and an
// accept that fails for want of descriptors).
#include "wormhole/transit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/util/wait.h"
#include "tests/wormhole/test_util.h"

namespace wormhole {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using jotwick::testing::WaitUntil;
using namespace std::chrono_literals;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// A listener on 127.0.0.1 that counts the connections made to it and
// closes each at once.
class Counter {
 public:
  explicit Counter(asio::io_context& ioc) : acceptor_(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    Next();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int count() const { return count_; }

 private:
  void Next() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;
      ++count_;
      s.close();
      Next();
    });
  }
  tcp::acceptor acceptor_;
  int count_ = 0;
};

TEST(TransitDial, OnlyHintsThatCanBeAPeerAreDialedAndWithoutListeningOnlyOurRelay) {
  // Each row: whether a hint of that kind is dialed, per setting.
  struct Row {
    const char* name;
    bool direct, local;
  };
  const Row settings[] = {
      {"the product", true, false},
      {"the product with --no-listen", false, false},
      {"a test on one host", true, true},
      {"a test on one host with --no-listen", false, true},
  };
  for (const Row& row : settings) {
    SCOPED_TRACE(row.name);
    asio::io_context ioc;
    Counter our_relay(ioc), literal(ioc), localhost(ioc), numeric(ioc), their_relay(ioc);
    // Not loopback, yet no dial of it leaves this host: the kernel refuses
    // a TCP connection to a multicast group before it sends anything.
    const TransitEndpoint elsewhere{"224.0.0.1", 9}, our_far_relay{"224.0.0.2", 9};
    TransitSettings s;
    s.relays = {{"127.0.0.1", our_relay.port()}, our_far_relay};
    s.direct = row.direct;
    s.local_peers_for_testing = row.local;
    s.relay_delay = 0ms;
    TransitHints peer;
    peer.direct = {{"127.0.0.1", literal.port()},
                   {"localhost", localhost.port()},
                   // A name the resolver reads as 127.0.0.1.
                   {"2130706433", numeric.port()},
                   elsewhere};
    peer.relays = {{"127.0.0.1", their_relay.port()}};
    // Without Listen the connector ends once every dial has.
    auto connector = std::make_shared<TransitConnector>(ioc, true, s);
    std::optional<Result<std::shared_ptr<RecordPipe>>> done;
    connector->Connect(kKey, peer, [&](auto r) { done = std::move(r); });
    // The listeners keep the loop busy: it runs until the connector ends.
    WaitUntil([&] { return ioc.run_one_for(100ms), done.has_value(); }, 20s, 0ms);
    ASSERT_TRUE(done.has_value());
    ASSERT_FALSE(done->ok());
    const bool peers_hints = row.direct && row.local;
    EXPECT_EQ(our_relay.count(), 1);
    EXPECT_EQ(literal.count(), peers_hints ? 1 : 0);
    EXPECT_EQ(localhost.count(), peers_hints ? 1 : 0);
    EXPECT_EQ(numeric.count(), peers_hints ? 1 : 0);
    EXPECT_EQ(their_relay.count(), peers_hints ? 1 : 0);
    // Each dial's reason is in the end's text; the name that resolved to
    // this host was dialed no further than the resolver.
    const std::string& why = done->error().text();
    EXPECT_EQ(why.rfind("could not connect to the peer: ", 0), 0u) << why;
    EXPECT_NE(why.find("relay 127.0.0.1:" + std::to_string(our_relay.port()) + ": "), std::string::npos) << why;
    const std::string refused = "2130706433:" + std::to_string(numeric.port()) + ": names no address a peer can have";
    EXPECT_EQ(why.find(refused) != std::string::npos, row.direct && !row.local) << why;
    // A test dials loopback alone, whatever it is told: not even our relay
    // elsewhere. The product dials that relay, and no such hint of the peer's.
    const std::string not_loopback = ": names no loopback address";
    EXPECT_EQ(why.find("relay 224.0.0.2:9" + not_loopback) != std::string::npos, row.local) << why;
    EXPECT_EQ(why.find("relay 224.0.0.2:9: Network is unreachable") != std::string::npos, !row.local) << why;
    EXPECT_EQ(why.find("224.0.0.1:9" + not_loopback) != std::string::npos, peers_hints) << why;
    if (!peers_hints) {
      EXPECT_EQ(why.find("224.0.0.1"), std::string::npos) << why;
    }
  }
}

// A listener on 127.0.0.1 that answers its first connection with `reply`
// and holds it open, or, with no reply, ends its side of it at once (a
// half-close: a close with our handshake unread would reset the line).
class Replier {
 public:
  Replier(asio::io_context& ioc, std::string reply)
      : acceptor_(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), reply_(std::move(reply)) {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;
      socket_.emplace(std::move(s));
      if (reply_.empty()) return socket_->shutdown(tcp::socket::shutdown_send);
      asio::async_write(*socket_, asio::buffer(reply_), [](boost::system::error_code, size_t) {});
    });
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  tcp::acceptor acceptor_;
  std::string reply_;
  std::optional<tcp::socket> socket_;
};

TEST(TransitDial, EachStepThatFailsSaysWhyInTheEnd) {
  struct Row {
    const char* name;
    bool relay;
    std::string reply;
    std::string reason;
  } rows[] = {
      {"a peer that hangs up", false, "", "End of file"},
      {"a peer with another key", false, std::string(ReceiverHandshake(kKey).size(), 'x'), "not our peer"},
      {"a relay that hangs up", true, "", "End of file"},
      {"a relay that will not pair us", true, "no\n", "the relay refused"},
      {"a relay that pairs us with a stranger", true,
       kRelayOk + std::string(ReceiverHandshake(kKey).size(), 'x'), "not our peer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    asio::io_context ioc;
    Replier far(ioc, row.reply);
    const TransitEndpoint at{"127.0.0.1", far.port()};
    TransitSettings s;
    s.local_peers_for_testing = true;
    s.relay_delay = 0ms;
    TransitHints peer;
    if (row.relay) {
      s.relays = {at};
    } else {
      peer.direct = {at};
    }
    auto connector = std::make_shared<TransitConnector>(ioc, /*sender=*/true, s);
    std::optional<Result<std::shared_ptr<RecordPipe>>> done;
    connector->Connect(kKey, peer, [&](auto r) { done = std::move(r); });
    WaitUntil([&] { return ioc.run_one_for(100ms), done.has_value(); }, 20s, 0ms);
    ASSERT_TRUE(done.has_value());
    ASSERT_FALSE(done->ok());
    const std::string what = (row.relay ? "relay 127.0.0.1:" : "127.0.0.1:") + std::to_string(far.port());
    EXPECT_EQ(done->error(),
              Error(ErrorKind::kUnreachable, "could not connect to the peer: " + what + ": " + row.reason));
  }
}

// The socket listening on `port`, as /proc/net/tcp shows it: the address
// it is bound to ("0100007F" is 127.0.0.1, "00000000" any address; "" when
// nothing listens there) and the connections waiting in the kernel's queue,
// not yet accepted.
struct Listening {
  std::string address;
  int queued = -1;
};
Listening ListeningOn(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues;
    fields >> sl >> local >> remote >> state >> queues;
    const size_t colon = local.find(':');
    if (state == "0A" && std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
      return {local.substr(0, colon), static_cast<int>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16))};
    }
  }
  return {};
}

TEST(TransitListen, ATestListensOnLoopbackAndNamesItAloneTheProductListensOnEveryAddress) {
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "a test on one host" : "the product");
    asio::io_context ioc;
    TransitSettings s;
    s.local_peers_for_testing = local;
    auto connector = std::make_shared<TransitConnector>(ioc, true, s);
    const TransitHints hints = connector->Listen();
    ASSERT_FALSE(hints.direct.empty());
    const uint16_t port = hints.direct.front().port;
    std::vector<std::string> hosts;
    for (const auto& e : hints.direct) {
      EXPECT_EQ(e.port, port);
      hosts.push_back(e.host);
    }
    if (local) {
      EXPECT_EQ(hosts, std::vector<std::string>{"127.0.0.1"});
      EXPECT_EQ(ListeningOn(port).address, "0100007F");
    } else {
      // Loopback among them: two programs on one machine find each other.
      EXPECT_NE(std::find(hosts.begin(), hosts.end(), "127.0.0.1"), hosts.end());
      EXPECT_EQ(ListeningOn(port).address, "00000000");
    }
  }
}

// A connector listening on 127.0.0.1 with no hints to dial, its I/O thread
// running; connections made to it from the test.
class Listener {
 public:
  explicit Listener(TransitSettings s) {
    s.relay_delay = 0ms;
    connector_ = std::make_shared<TransitConnector>(ioc_, true, s);
    for (const auto& e : connector_->Listen().direct) {
      if (e.host == "127.0.0.1") port_ = e.port;
    }
    connector_->Connect(kKey, {}, [](auto) {});
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~Listener() {
    connector_->Cancel();
    work_.reset();
    thread_.join();
  }
  uint16_t port() const { return port_; }

  // Connections waiting in the kernel's queue, not yet accepted.
  int Queued() const { return ListeningOn(port_).queued; }

 private:
  asio::io_context ioc_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{ioc_.get_executor()};
  std::shared_ptr<TransitConnector> connector_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A connection to the listener from the test, and what it has seen of the
// connector: bytes (our handshake line) mean it was accepted, the end of
// the stream that it was dropped.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes it whether or not the connector accepts it.
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool accepted() { return Read(), accepted_; }
  bool dropped() { return Read(), dropped_; }

 private:
  void Read() {
    char buf[512];
    while (fd_ >= 0 && !dropped_) {
      const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        accepted_ = true;
        continue;
      }
      if (n == 0 || errno == ECONNRESET) dropped_ = true;
      break;
    }
  }
  int fd_;
  bool accepted_ = false, dropped_ = false;
};

using Clients = std::vector<std::unique_ptr<Client>>;
Clients Dial(uint16_t port, int n) {
  Clients out;
  for (int i = 0; i < n; ++i) out.push_back(std::make_unique<Client>(port));
  return out;
}
int Count(Clients& clients, bool (Client::*what)()) {
  int n = 0;
  for (auto& c : clients) n += ((*c).*what)() ? 1 : 0;
  return n;
}

TEST(TransitListen, ConnectionsNotThroughTheHandshakeAreCappedAndTheRestWaitInTheKernel) {
  TransitSettings s;
  s.max_incoming = 3;
  s.handshake_timeout = 60s;
  Listener listener(s);
  Clients clients = Dial(listener.port(), 10);
  // Three taken, seven left queued: at one moment, so no more were taken.
  EXPECT_TRUE(WaitUntil([&] { return Count(clients, &Client::accepted) == 3 && listener.Queued() == 7; }, 20s))
      << Count(clients, &Client::accepted) << " accepted, " << listener.Queued() << " queued";
  // One that goes away makes room for the next.
  for (auto& c : clients) {
    if (c->accepted()) {
      c->Close();
      break;
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return Count(clients, &Client::accepted) == 4 && listener.Queued() == 6; }, 20s))
      << Count(clients, &Client::accepted) << " accepted, " << listener.Queued() << " queued";
}

TEST(TransitListen, AnIdleConnectionIsDroppedAtTheHandshakeDeadlineAndTheNextTaken) {
  TransitSettings s;
  s.max_incoming = 2;
  s.handshake_timeout = 200ms;
  s.connect_timeout = 120s;
  Listener listener(s);
  Clients clients = Dial(listener.port(), 6);
  // Every one is taken in turn and let go of, long before the search ends.
  EXPECT_TRUE(WaitUntil([&] { return Count(clients, &Client::dropped) == 6; }, 60s))
      << Count(clients, &Client::dropped) << " of 6 dropped";
}

// CPU time of the calling thread.
std::chrono::microseconds ThreadCpu() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

TEST(TransitListen, WithNoDescriptorLeftTheAcceptPausesAndTakesTheConnectionOnceOneIsFree) {
  asio::io_context ioc;
  TransitSettings s;
  s.relay_delay = 0ms;
  s.accept_pause = 100ms;
  auto connector = std::make_shared<TransitConnector>(ioc, true, s);
  uint16_t port = 0;
  for (const auto& e : connector->Listen().direct) {
    if (e.host == "127.0.0.1") port = e.port;
  }
  Client client(port);

  // Every descriptor of the process taken, under a lowered limit.
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 512);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
  ASSERT_EQ(errno, EMFILE);

  connector->Connect(kKey, {}, [](auto) {});
  const auto wall0 = std::chrono::steady_clock::now();
  const auto cpu0 = ThreadCpu();
  ioc.run_for(1s);
  const auto wall = std::chrono::steady_clock::now() - wall0;
  const auto cpu = ThreadCpu() - cpu0;
  // A loop that tries again at once keeps the thread busy the whole time.
  EXPECT_LT(cpu * 4, wall) << "the accept spins: " << cpu.count() << " us CPU";
  EXPECT_FALSE(client.accepted());

  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_TRUE(WaitUntil(
      [&] {
        ioc.run_for(20ms);
        return client.accepted();
      },
      20s));
  connector->Cancel();
  ioc.run_for(100ms);
}

}  // namespace
}  // namespace wormhole
