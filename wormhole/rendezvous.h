// The WebSocket connection to the rendezvous server, over plain TCP (ws://)
// or TLS (wss://): resolve, connect, TLS handshake, WebSocket handshake,
// then a read loop that hands every frame to a listener, a queue that writes
// frames one at a time, and pings that notice a server gone silent.
// Everything runs on the I/O thread of the io_context it was made with; no
// member needs a lock.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wormhole/error.h"

namespace wormhole {

// Frames larger than this are refused (a text message travels hex-encoded
// inside one frame, so this bounds a shared text to about 8 MiB).
inline constexpr size_t kMaxFrameBytes = 16u << 20;

struct RelayUrl {
  bool tls = false;  // wss://
  std::string host;  // without the brackets of an IPv6 literal
  std::string port, target;
};
// Accepts "ws://host[:port][/path]" and "wss://..."; the port defaults to 80
// (ws) or 443 (wss) and the path to "/". An IPv6 host is written in brackets.
Result<RelayUrl> ParseRelayUrl(std::string_view url);

// Receives the connection's events, on the I/O thread.
class SessionListener {
 public:
  virtual ~SessionListener() = default;
  virtual void OnOpen() = 0;
  virtual void OnFrame(std::string_view frame) = 0;
  // The connection failed or was lost; called at most once, never after Shutdown().
  virtual void OnFail(Error error) = 0;
};

struct SessionTimeouts {
  // Bounds resolve, connect and both handshakes together.
  std::chrono::milliseconds open{15000};
  // While open, a ping goes out this often; a server that has sent nothing,
  // not even the answer to the last ping, by the next one has gone silent.
  // Any part of a message counts as a sign of life.
  std::chrono::milliseconds ping{20000};
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Constant after construction: listener_. Everything else belongs to the I/O thread.
  Session(boost::asio::io_context& ioc, std::weak_ptr<SessionListener> listener);

  void Start(const RelayUrl& url, SessionTimeouts timeouts);
  // Queues a frame; frames go out in the order given.
  void Send(std::string frame);
  // Closes the socket at once; no listener call follows.
  void Shutdown();

 private:
  using PlainWs = boost::beast::websocket::stream<boost::beast::tcp_stream>;
  using TlsWs =
      boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

  // Calls `f` with whichever WebSocket stream this session uses.
  template <typename F>
  void WithWs(F&& f) {
    if (tls_ws_) {
      f(*tls_ws_);
    } else {
      f(*plain_ws_);
    }
  }
  boost::beast::tcp_stream& Tcp();

  void OnResolve(boost::beast::error_code ec, boost::asio::ip::tcp::resolver::results_type results);
  void OnConnect(boost::beast::error_code ec);
  void OnTlsHandshake(boost::beast::error_code ec);
  void StartWsHandshake();
  void OnHandshake(boost::beast::error_code ec);
  void ReadNext();
  void OnRead(boost::beast::error_code ec, size_t bytes);
  void WriteNext();
  void OnWrite(boost::beast::error_code ec, size_t bytes);
  void ArmPing();
  void OnPingTimer();
  void Fail(Error error);

  boost::asio::io_context& ioc_;
  std::weak_ptr<SessionListener> listener_;
  boost::asio::ip::tcp::resolver resolver_;
  // Exactly one of the two streams exists once Start has run; the TLS
  // context outlives the stream that uses it.
  std::optional<boost::asio::ssl::context> tls_ctx_;
  std::optional<TlsWs> tls_ws_;
  std::optional<PlainWs> plain_ws_;
  boost::asio::steady_timer open_timer_;
  boost::asio::steady_timer ping_timer_;
  boost::beast::flat_buffer in_;
  std::deque<std::string> outbox_;
  std::string host_, host_header_, target_;
  SessionTimeouts timeouts_;
  bool open_ = false;
  bool writing_ = false;
  bool stopped_ = false;
  bool pinging_ = false;  // a ping is being written
  bool heard_ = true;     // something arrived since the last ping went out
};

}  // namespace wormhole
