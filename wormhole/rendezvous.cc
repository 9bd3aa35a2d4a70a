#include "wormhole/rendezvous.h"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>
#include <cctype>

namespace wormhole {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Platform error texts start with a capital; ours are lower case throughout.
std::string Lower(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

Result<RelayUrl> ParseRelayUrl(std::string_view url) {
  constexpr std::string_view kScheme = "ws://";
  if (url.substr(0, kScheme.size()) != kScheme) return Error("relay url must start with ws://");
  std::string_view rest = url.substr(kScheme.size());
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  RelayUrl out;
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    out.host = authority.substr(0, colon);
    out.port = authority.substr(colon + 1);
    if (out.port.empty() || out.port.find_first_not_of("0123456789") != std::string::npos) {
      return Error("bad relay url port");
    }
  } else {
    out.host = authority;
    out.port = "80";
  }
  if (out.host.empty()) return Error("relay url has no host");
  return out;
}

Session::Session(asio::io_context& ioc, std::weak_ptr<SessionListener> listener)
    : listener_(std::move(listener)), resolver_(ioc), ws_(ioc), open_timer_(ioc) {}

void Session::Start(const RelayUrl& url, std::chrono::milliseconds timeout) {
  host_header_ = url.host + ":" + url.port;
  target_ = url.target;
  open_timer_.expires_after(timeout);
  open_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec && !self->open_) self->Fail(Error("cannot reach server: timed out"));
  });
  resolver_.async_resolve(url.host, url.port,
                          [self = shared_from_this()](beast::error_code ec, auto results) {
                            self->OnResolve(ec, std::move(results));
                          });
}

void Session::OnResolve(beast::error_code ec, tcp::resolver::results_type results) {
  if (stopped_) return;
  if (ec) return Fail(Error("cannot reach server: " + Lower(ec.message())));
  beast::get_lowest_layer(ws_).async_connect(
      results, [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
        self->OnConnect(ec);
      });
}

void Session::OnConnect(beast::error_code ec) {
  if (stopped_) return;
  if (ec) return Fail(Error("cannot reach server: " + Lower(ec.message())));
  beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);
  ws_.read_message_max(kMaxFrameBytes);
  // No WebSocket timeouts: open_timer_ bounds the handshake, a code may sit
  // unused for a long time, and the connection ends by closing the socket,
  // so no close handshake needs bounding. (A running WebSocket timer would
  // also keep the I/O thread alive after a cancel.)
  ws_.async_handshake(host_header_, target_, [self = shared_from_this()](beast::error_code ec) {
    self->OnHandshake(ec);
  });
}

void Session::OnHandshake(beast::error_code ec) {
  if (stopped_) return;
  if (ec) return Fail(Error("server handshake failed: " + Lower(ec.message())));
  open_ = true;
  open_timer_.cancel();
  ws_.text(true);
  if (auto l = listener_.lock()) l->OnOpen();
  if (stopped_) return;
  ReadNext();
  WriteNext();
}

void Session::ReadNext() {
  ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t n) {
    self->OnRead(ec, n);
  });
}

void Session::OnRead(beast::error_code ec, size_t) {
  if (stopped_) return;
  if (ec == websocket::error::message_too_big) return Fail(Error("server message too large"));
  if (ec) return Fail(Error("connection to server lost"));
  std::string frame = beast::buffers_to_string(in_.data());
  in_.consume(in_.size());
  if (auto l = listener_.lock()) l->OnFrame(frame);
  if (!stopped_) ReadNext();
}

void Session::Send(std::string frame) {
  if (stopped_) return;
  outbox_.push_back(std::move(frame));
  if (open_) WriteNext();
}

void Session::WriteNext() {
  if (writing_ || outbox_.empty() || stopped_) return;
  writing_ = true;
  ws_.async_write(asio::buffer(outbox_.front()),
                  [self = shared_from_this()](beast::error_code ec, size_t n) {
                    self->OnWrite(ec, n);
                  });
}

void Session::OnWrite(beast::error_code ec, size_t) {
  writing_ = false;
  if (stopped_) return;
  if (ec) return Fail(Error("connection to server lost"));
  outbox_.pop_front();
  WriteNext();
}

void Session::Fail(Error error) {
  if (stopped_) return;
  Shutdown();
  if (auto l = listener_.lock()) l->OnFail(std::move(error));
}

void Session::Shutdown() {
  if (stopped_) return;
  stopped_ = true;
  open_timer_.cancel();
  resolver_.cancel();
  beast::error_code ignored;
  auto& socket = beast::get_lowest_layer(ws_).socket();
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace wormhole
