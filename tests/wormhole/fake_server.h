// A scripted rendezvous server on 127.0.0.1 that also plays the peer, for
// feeding the client input that a well-behaved server and peer never send.
// It serves one connection on a thread of its own; each frame from the
// client is answered by the row's `respond` function, which may call
// Default() for the usual reply and change it.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/util/wait.h"
#include "wormhole/crypto.h"
#include "wormhole/spake2.h"
#include "wormhole/wire.h"

namespace wormhole_test {

class FakeServer {
 public:
  using json = nlohmann::json;
  using Frames = std::vector<std::string>;
  using Respond = std::function<Frames(FakeServer&, const json& msg)>;
  // A frame with this text is not sent: the connection is dropped instead.
  static inline const std::string kDrop = "\x01drop";
  static constexpr char kCode[] = "5-adroitness-aardvark";
  static constexpr char kPeerSide[] = "fakepeer01";

  // `greeting` is sent as soon as the client connects.
  FakeServer(Respond respond, Frames greeting = {R"({"type":"welcome","welcome":{}})"})
      : respond_(std::move(respond)), greeting_(std::move(greeting)), acceptor_(ioc_) {
    using boost::asio::ip::tcp;
    tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    acceptor_.non_blocking(true);
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    thread_.join();
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  // ---- building blocks for `respond` ----
  static std::string Frame(const json& j) { return j.dump(); }
  std::string Mailbox(const std::string& phase, const std::string& body) const {
    return Frame({{"type", "message"}, {"side", kPeerSide}, {"phase", phase},
                  {"body", wormhole::ToHex(body)}});
  }
  // `plaintext` sealed the way the peer seals `phase`.
  std::string SealedRaw(const std::string& phase, const std::string& plaintext) const {
    return wormhole::Seal(wormhole::DerivePhaseKey(key_, kPeerSide, phase), plaintext);
  }
  std::string Sealed(const std::string& phase, const std::string& plaintext) const {
    return Mailbox(phase, SealedRaw(phase, plaintext));
  }
  std::string PeerPake() const { return Mailbox("pake", wormhole::EncodePake(peer_.Start())); }
  std::string Version() const { return Sealed("version", wormhole::EncodeVersions()); }
  std::string TextOffer(const std::string& text) const {
    return Sealed("0", wormhole::EncodeTextOffer(text));
  }

  // Stops serving without closing: reads nothing more (so answers no ping)
  // until the server is destroyed. For use inside `respond`.
  void HoldUntilStopped() {
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // What a well-behaved server with a well-behaved sending peer answers.
  Frames Default(const json& msg) {
    std::string type = msg.value("type", "");
    if (type == "allocate") return {R"({"type":"allocated","nameplate":"5"})"};
    if (type == "claim") return {R"({"type":"claimed","mailbox":"mb1"})"};
    if (type == "release") return {R"({"type":"released"})"};
    if (type == "close") return {R"({"type":"closed"})"};
    if (type == "add" && msg.value("phase", "") == "pake") {
      return {PeerPake(), Version(), TextOffer("hello")};
    }
    return {};
  }

 private:
  void Serve() {
    namespace beast = boost::beast;
    using boost::asio::ip::tcp;
    tcp::socket socket(ioc_);
    boost::system::error_code ec;
    // The acceptor does not block, so that a server nobody calls still stops.
    const bool accepted = jotwick::testing::WaitUntil(
        [&] {
          if (stop_) return true;
          acceptor_.accept(socket, ec);
          return !ec;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(5));
    if (!accepted || ec || stop_) return;
    socket.non_blocking(false);
    beast::websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(ec);
    if (ec) return;
    ws.text(true);
    if (!SendAll(ws, greeting_)) return;
    beast::flat_buffer buf;
    for (;;) {
      ws.read(buf, ec);
      if (ec) return;
      json msg = json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
      buf.consume(buf.size());
      if (!msg.is_object()) continue;
      if (msg.value("type", "") == "add" && msg.value("phase", "") == "pake") LearnKey(msg);
      if (!SendAll(ws, respond_(*this, msg))) return;
    }
  }

  void LearnKey(const json& msg) {
    auto body = wormhole::FromHex(msg.value("body", ""));
    if (!body.ok()) return;
    auto pake = wormhole::ParsePake(*body);
    if (!pake.ok()) return;
    auto key = peer_.Finish(*pake);
    if (key.ok()) key_ = *key;
  }

  template <typename Ws>
  bool SendAll(Ws& ws, const Frames& frames) {
    for (const auto& f : frames) {
      if (f == kDrop) {
        boost::system::error_code ignored;
        ws.next_layer().close(ignored);
        return false;
      }
      boost::system::error_code ec;
      ws.write(boost::asio::buffer(f), ec);
      if (ec) return false;
    }
    return true;
  }

  Respond respond_;
  Frames greeting_;
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  wormhole::Spake2Symmetric peer_{kCode, "lothar.com/wormhole/text-or-file-xfer"};
  std::string key_;
  std::thread thread_;
};

}  // namespace wormhole_test
