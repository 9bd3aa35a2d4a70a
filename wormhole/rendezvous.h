// The WebSocket connection to the rendezvous server: resolve, connect,
// handshake, then a read loop that hands every frame to a listener, and a
// queue that writes frames one at a time. Everything runs on the I/O thread
// of the io_context it was made with; no member needs a lock.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "wormhole/error.h"

namespace wormhole {

// Frames larger than this are refused (a text message travels hex-encoded
// inside one frame, so this bounds a shared text to about 8 MiB).
inline constexpr size_t kMaxFrameBytes = 16u << 20;

struct RelayUrl {
  std::string host, port, target;
};
// Accepts "ws://host[:port][/path]"; the port defaults to 80 and the path to "/".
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

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Constant after construction: listener_. Everything else belongs to the I/O thread.
  Session(boost::asio::io_context& ioc, std::weak_ptr<SessionListener> listener);

  // Opens the connection; `timeout` bounds resolve, connect and handshake together.
  void Start(const RelayUrl& url, std::chrono::milliseconds timeout);
  // Queues a frame; frames go out in the order given.
  void Send(std::string frame);
  // Closes the socket at once; no listener call follows.
  void Shutdown();

 private:
  void OnResolve(boost::beast::error_code ec, boost::asio::ip::tcp::resolver::results_type results);
  void OnConnect(boost::beast::error_code ec);
  void OnHandshake(boost::beast::error_code ec);
  void ReadNext();
  void OnRead(boost::beast::error_code ec, size_t bytes);
  void WriteNext();
  void OnWrite(boost::beast::error_code ec, size_t bytes);
  void Fail(Error error);

  std::weak_ptr<SessionListener> listener_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::asio::steady_timer open_timer_;
  boost::beast::flat_buffer in_;
  std::deque<std::string> outbox_;
  std::string host_header_, target_;
  bool open_ = false;
  bool writing_ = false;
  bool stopped_ = false;
};

}  // namespace wormhole
