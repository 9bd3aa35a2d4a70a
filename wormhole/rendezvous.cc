#include "wormhole/rendezvous.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>

namespace wormhole {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// How much one read takes at most. A piece at a time rather than whole
// messages: a large frame on a slow link is still a server that answers,
// and each piece shows it.
constexpr size_t kReadPiece = 64u << 10;

// Platform error texts start with a capital; ours are lower case throughout.
std::string Lower(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

bool IsIpAddress(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Tells the TLS layer which server the certificate must name: an IP address
// or a host name (also sent as the name the server picks its certificate
// by). False when any of it could not be set, and the certificate would
// then go unchecked.
bool ExpectServerName(SSL* tls, const std::string& host) {
  if (host.find('%') != std::string::npos) return false;
  if (IsIpAddress(host)) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), host.c_str()) == 1;
  if (SSL_set_tlsext_host_name(tls, host.c_str()) != 1) return false;
  SSL_set_hostflags(tls, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set1_host(tls, host.c_str()) == 1;
}

}  // namespace

Result<RelayUrl> ParseRelayUrl(std::string_view url) {
  // The URL goes into the WebSocket request line and Host header as it is:
  // a blank, a line break or any other control byte would let whoever wrote
  // it (a link) add headers or a second request. A fragment has no meaning
  // for a WebSocket.
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F || c == '#') {
      return Error(ErrorKind::kInvalid,
                   "relay url must not hold blanks, control characters, non-ASCII characters or '#'");
    }
  }
  RelayUrl out;
  std::string_view rest;
  if (url.substr(0, 5) == "ws://") {
    rest = url.substr(5);
  } else if (url.substr(0, 6) == "wss://") {
    out.tls = true;
    rest = url.substr(6);
  } else {
    return Error(ErrorKind::kInvalid, "relay url must start with ws:// or wss://");
  }
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string_view port;
  bool has_port = false;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error(ErrorKind::kInvalid, "bad relay url host");
    out.host = authority.substr(1, close - 1);
    // An IPv6 address and nothing else: a zone ("%lo") names no server a
    // certificate could vouch for.
    boost::system::error_code ec;
    asio::ip::make_address_v6(out.host, ec);
    if (ec || out.host.find('%') != std::string::npos) return Error(ErrorKind::kInvalid, "bad relay url host");
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Error(ErrorKind::kInvalid, "bad relay url host");
      port = after.substr(1);
      has_port = true;
    }
  } else {
    size_t colon = authority.rfind(':');
    out.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      has_port = true;
    }
    // A name or an IPv4 address: letters, digits, hyphens and dots.
    for (char c : out.host) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') {
        return Error(ErrorKind::kInvalid, "bad relay url host");
      }
    }
  }
  if (has_port) {
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(std::string(port)) > 65535 || std::stoi(std::string(port)) == 0) {
      return Error(ErrorKind::kInvalid, "bad relay url port");
    }
    out.port = port;
  } else {
    out.port = out.tls ? "443" : "80";
  }
  if (out.host.empty()) return Error(ErrorKind::kInvalid, "relay url has no host");
  return out;
}

Session::Session(asio::io_context& ioc, std::weak_ptr<SessionListener> listener)
    : ioc_(ioc),
      listener_(std::move(listener)),
      resolver_(ioc),
      open_timer_(ioc),
      ping_timer_(ioc) {}

beast::tcp_stream& Session::Tcp() {
  return tls_ws_ ? beast::get_lowest_layer(*tls_ws_) : beast::get_lowest_layer(*plain_ws_);
}

void Session::Start(const RelayUrl& url, SessionTimeouts timeouts) {
  timeouts_ = timeouts;
  host_ = url.host;
  const bool v6 = url.host.find(':') != std::string::npos;
  host_header_ = (v6 ? "[" + url.host + "]" : url.host) + ":" + url.port;
  target_ = url.target;
  if (url.tls) {
    tls_ctx_.emplace(ssl::context::tls_client);
    // The system's trust store; OpenSSL reads SSL_CERT_FILE and SSL_CERT_DIR
    // here too, which is how a private certificate authority is trusted.
    beast::error_code ignored;
    tls_ctx_->set_default_verify_paths(ignored);
    tls_ctx_->set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_min_proto_version(tls_ctx_->native_handle(), TLS1_2_VERSION);
    tls_ws_.emplace(ioc_, *tls_ctx_);
    if (!ExpectServerName(tls_ws_->next_layer().native_handle(), host_)) {
      // Without the name to check, any certificate the trust store accepts
      // would do: fail before connecting rather than talk to anyone.
      asio::post(ioc_, [self = shared_from_this()] {
        self->Fail(Error(ErrorKind::kUnreachable,
                         "secure connection failed: cannot check the server's name"));
      });
      return;
    }
  } else {
    plain_ws_.emplace(ioc_);
  }
  open_timer_.expires_after(timeouts_.open);
  open_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec && !self->open_) self->Fail(Error(ErrorKind::kUnreachable, "cannot reach server: timed out"));
  });
  resolver_.async_resolve(url.host, url.port,
                          [self = shared_from_this()](beast::error_code ec, auto results) {
                            self->OnResolve(ec, std::move(results));
                          });
}

void Session::OnResolve(beast::error_code ec, tcp::resolver::results_type results) {
  if (stopped_) return;
  if (ec) return Fail(Error(ErrorKind::kUnreachable, "cannot reach server: " + Lower(ec.message())));
  Tcp().async_connect(results, [self = shared_from_this()](beast::error_code ec,
                                                           const tcp::endpoint&) {
    self->OnConnect(ec);
  });
}

void Session::OnConnect(beast::error_code ec) {
  if (stopped_) return;
  if (ec) return Fail(Error(ErrorKind::kUnreachable, "cannot reach server: " + Lower(ec.message())));
  Tcp().socket().set_option(tcp::no_delay(true), ec);
  if (!tls_ws_) return StartWsHandshake();
  tls_ws_->next_layer().async_handshake(
      ssl::stream_base::client,
      [self = shared_from_this()](beast::error_code ec) { self->OnTlsHandshake(ec); });
}

void Session::OnTlsHandshake(beast::error_code ec) {
  if (stopped_) return;
  if (ec) {
    const long verdict = SSL_get_verify_result(tls_ws_->next_layer().native_handle());
    if (verdict != X509_V_OK) {
      return Fail(Error(ErrorKind::kUnreachable, std::string("bad server certificate: ") +
                        X509_verify_cert_error_string(verdict)));
    }
    return Fail(Error(ErrorKind::kUnreachable, "secure connection failed: " + Lower(ec.message())));
  }
  StartWsHandshake();
}

void Session::StartWsHandshake() {
  WithWs([this](auto& ws) {
    ws.read_message_max(kMaxFrameBytes);
    // Pongs count as signs of life; the stream answers the server's pings itself.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) heard_ = true;
    });
    // No WebSocket timeouts of the stream's own: open_timer_ bounds the
    // handshake, our pings watch the open connection, and the connection
    // ends by closing the socket. (The stream's timer would also keep the
    // I/O thread alive after a cancel.)
    ws.async_handshake(host_header_, target_, [self = shared_from_this()](beast::error_code ec) {
      self->OnHandshake(ec);
    });
  });
}

void Session::OnHandshake(beast::error_code ec) {
  if (stopped_) return;
  if (ec) return Fail(Error(ErrorKind::kUnreachable, "server handshake failed: " + Lower(ec.message())));
  open_ = true;
  open_timer_.cancel();
  WithWs([](auto& ws) { ws.text(true); });
  if (auto l = listener_.lock()) l->OnOpen();
  if (stopped_) return;
  ArmPing();
  ReadNext();
  WriteNext();
}

void Session::ReadNext() {
  WithWs([this](auto& ws) {
    ws.async_read_some(in_, kReadPiece,
                       [self = shared_from_this()](beast::error_code ec, size_t n) {
                         self->OnRead(ec, n);
                       });
  });
}

void Session::OnRead(beast::error_code ec, size_t) {
  if (stopped_) return;
  if (ec == websocket::error::message_too_big) {
    return Fail(Error(ErrorKind::kTooLarge, "server message too large"));
  }
  if (ec) return Fail(Error(ErrorKind::kLost, "connection to server lost"));
  heard_ = true;
  bool done = false;
  WithWs([&done](auto& ws) { done = ws.is_message_done(); });
  if (done) {
    std::string frame = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    if (auto l = listener_.lock()) l->OnFrame(frame);
  }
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
  WithWs([this](auto& ws) {
    ws.async_write(asio::buffer(outbox_.front()),
                   [self = shared_from_this()](beast::error_code ec, size_t n) {
                     self->OnWrite(ec, n);
                   });
  });
}

void Session::OnWrite(beast::error_code ec, size_t) {
  writing_ = false;
  if (stopped_) return;
  if (ec) return Fail(Error(ErrorKind::kLost, "connection to server lost"));
  outbox_.pop_front();
  WriteNext();
}

void Session::ArmPing() {
  ping_timer_.expires_after(timeouts_.ping);
  ping_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->OnPingTimer();
  });
}

void Session::OnPingTimer() {
  if (stopped_) return;
  // A server that lets a whole interval pass without sending anything, not
  // even the pong to the last ping, is gone, even if its socket still looks
  // open.
  if (!heard_) return Fail(Error(ErrorKind::kLost, "server stopped answering"));
  heard_ = false;
  if (!pinging_) {
    pinging_ = true;
    WithWs([this](auto& ws) {
      ws.async_ping({}, [self = shared_from_this()](beast::error_code ec) {
        self->pinging_ = false;
        if (ec && !self->stopped_) self->Fail(Error(ErrorKind::kLost, "connection to server lost"));
      });
    });
  }
  ArmPing();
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
  ping_timer_.cancel();
  resolver_.cancel();
  if (!tls_ws_ && !plain_ws_) return;
  beast::error_code ignored;
  auto& socket = Tcp().socket();
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace wormhole
