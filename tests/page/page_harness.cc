// jotwick-page-harness: serves the embedded page to a browser and carries its
// bridge calls to the real service, so the page can be tested in a real
// browser engine against the real App. Test-only.
//
//   GET /...             the page's files, from the embedded GResource bundle
//   GET /_shell/*.js     the window's own bridge.js and runtime.js, behind a
//                        stand-in for the window's message handlers
//   WebSocket /ws        calls ("call\n<id>\n<method>\n<args JSON>"), answers
//                        ({"id":..,"ok":..,"json"|"error":..}), events
//                        ({"event":..,"data":..}) and window commands
//                        ("runtime\n<name>")
//
// Arguments are the product's own wormhole-transfer: links, opened before
// the page loads as on a first launch. Calls of the harness's own:
// "OpenShareLinkForTesting" [uri] opens a link later, as a second launch
// hands it to the running window; "SetWriteFaultForTesting" [bool] makes
// every write of this process to a file fail with EFBIG (its file-size
// limit at 0), or work again.
//
// The state directory follows XDG_CONFIG_HOME, which the test sets. On start
// it prints "PORT <n>"; window commands are printed as "runtime <name>". The
// page's quit goes the window's way: the page is asked for its unsent edits
// ("{"beforeQuit":true}", answered by "runtime\nbefore-quit-done", at most
// a second), then the service makes them durable; when that fails the
// harness stays (the page shows why) until the page quits again or quits
// anyway. On quit (and on SIGTERM or SIGINT, at once) it stops the
// service, which writes the state file, prints "stopped" and exits 0.
//
// Threads: the io thread (main) owns every socket; Dispatch runs on a pool of
// worker threads, like the shell's bridge calls; startup runs on a thread of
// its own. Answers and events are posted back to the io thread.

#include <gio/gio.h>
#include <signal.h>
#include <sys/resource.h>

#include <utility>  // Boost 1.74's asio uses std::exchange without including it

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "base/json_read.h"
#include "base/json_write.h"
#include "service/dispatch.h"
#include "service/program.h"
#include "tests/util/files.h"
#include "tests/util/host_args.h"

// Generated with the embedded bundle; calling it also links in the code that
// registers the bundle.
extern "C" GResource* jotwick_frontend_get_resource(void);

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

using jotwick::base::TextJson;
using jotwick::testing::ReadFile;

std::string_view ContentType(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".otf")) return "font/otf";
  if (ends(".ttf")) return "font/ttf";
  return "application/octet-stream";
}

// The page's file `path` ("index.html", "fonts/x.ttf") from the embedded
// bundle; false when there is none.
bool LookupResource(const std::string& path, std::string* out) {
  std::string name = "/app/jotwick/frontend/" + path;
  GBytes* bytes = g_resources_lookup_data(name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return false;
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  out->assign(data, size);
  g_bytes_unref(bytes);
  return true;
}

class WsSession;

// "OpenShareLinkForTesting" with its one argument, the link.
jotwick::shell::CallResult OpenShareLink(jotwick::service::App& app, std::string_view args) {
  std::string uri;
  jotwick::base::JsonReader r(args);
  if (!r.BeginArray() || !r.NextElement() || !r.ReadString(&uri) || r.NextElement() || r.failed()) {
    return jotwick::shell::CallResult{false, "", "bad arguments"};
  }
  app.OnSecondInstanceLaunch({"jotwick", uri}, "/");
  return jotwick::shell::CallResult{true, "null", ""};
}

// "SetWriteFaultForTesting" with its one argument: whether writes fail. A
// real fault of the kernel's: every write that would grow a file fails.
jotwick::shell::CallResult SetWriteFault(std::string_view args) {
  bool on = false;
  jotwick::base::JsonReader r(args);
  if (!r.BeginArray() || !r.NextElement() || !r.ReadBool(&on) || r.NextElement() || r.failed()) {
    return jotwick::shell::CallResult{false, "", "bad arguments"};
  }
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = on ? 0 : limit.rlim_max;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return jotwick::shell::CallResult{false, "", "setrlimit"};
  return jotwick::shell::CallResult{true, "null", ""};
}

// Everything the sessions share. Constant after construction except
// `sessions`, which only the io thread touches.
struct Harness {
  net::io_context& io;
  net::thread_pool& workers;
  jotwick::service::App& app;
  std::string shell_dir;
  std::string bridge_js;  // the dispatch table's method names and both bridge scripts
  std::vector<std::weak_ptr<WsSession>> sessions;

  void broadcast(std::string message);
  void Quit() { io.stop(); }
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, Harness& h)
      : ws_(std::move(socket)), h_(h), quit_timer_(ws_.get_executor()) {}

  void Start(http::request<http::string_body> req) {
    ws_.read_message_max(0);  // whole workspaces travel in one message
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->Read();
    });
  }

  // io thread only.
  void Send(std::string message) {
    outbox_.push_back(std::move(message));
    if (outbox_.size() == 1) Write();
  }

 private:
  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;  // closed: the page went away
      std::string msg = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->Handle(std::move(msg));
      self->Read();
    });
  }

  void Handle(std::string msg) {
    std::istringstream in(msg);
    std::string kind;
    std::getline(in, kind);
    if (kind == "runtime") {
      std::string name;
      std::getline(in, name);
      std::cout << "runtime " << name << std::endl;
      if (name == "quit") AskBeforeQuit();
      if (name == "before-quit-done") WriteThenQuit();
      if (name == "quit-anyway") h_.Quit();
      return;
    }
    if (kind != "call") return;
    std::string id, method;
    std::getline(in, id);
    std::getline(in, method);
    size_t args_at = kind.size() + id.size() + method.size() + 3;
    std::string args = args_at <= msg.size() ? msg.substr(args_at) : "[]";
    net::post(h_.workers, [self = shared_from_this(), id = std::move(id),
                           method = std::move(method), args = std::move(args)] {
      jotwick::shell::CallResult r =
          method == "OpenShareLinkForTesting"   ? OpenShareLink(self->h_.app, args)
          : method == "SetWriteFaultForTesting" ? SetWriteFault(args)
                                                : jotwick::service::Dispatch(self->h_.app, method, args);
      std::string reply = "{\"id\":" + id + ",\"ok\":" + (r.ok ? "true" : "false");
      if (r.ok) {
        reply += ",\"json\":" + (r.json.empty() ? std::string("null") : r.json);
      } else {
        reply += ",\"error\":" + TextJson(r.RejectionJson());
      }
      reply += '}';
      net::post(self->h_.io, [self, reply = std::move(reply)]() mutable {
        self->Send(std::move(reply));
      });
    });
  }

  // As the window quits: the page first (a second at most), then the
  // service's write off the io thread; the harness ends when it succeeded.
  void AskBeforeQuit() {
    if (asking_) return;
    asking_ = true;
    Send("{\"beforeQuit\":true}");
    quit_timer_.expires_after(std::chrono::seconds(1));
    quit_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->WriteThenQuit();
    });
  }
  void WriteThenQuit() {
    if (!asking_) return;
    asking_ = false;
    quit_timer_.cancel();
    net::post(h_.workers, [self = shared_from_this()] {
      const bool durable = self->h_.app.PrepareQuit();
      net::post(self->h_.io, [self, durable] {
        if (durable) self->h_.Quit();
      });
    });
  }

  void Write() {
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      if (ec) return;
                      self->outbox_.pop_front();
                      if (!self->outbox_.empty()) self->Write();
                    });
  }

  websocket::stream<tcp::socket> ws_;
  Harness& h_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  net::steady_timer quit_timer_;
  bool asking_ = false;  // a quit waits for the page's answer
};

void Harness::broadcast(std::string message) {
  std::vector<std::weak_ptr<WsSession>> alive;
  for (auto& w : sessions) {
    if (auto s = w.lock()) {
      s->Send(message);
      alive.push_back(w);
    }
  }
  sessions = std::move(alive);
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Harness& h) : stream_(std::move(socket)), h_(h) {}
  void Start() { Read(); }

 private:
  void Read() {
    req_ = {};
    http::async_read(stream_, buffer_, req_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return;
                       self->Handle();
                     });
  }

  void Handle() {
    if (websocket::is_upgrade(req_) && req_.target() == "/ws") {
      auto ws = std::make_shared<WsSession>(stream_.release_socket(), h_);
      h_.sessions.push_back(ws);
      ws->Start(std::move(req_));
      return;
    }
    std::string target(req_.target());
    if (auto q = target.find('?'); q != std::string::npos) target.resize(q);
    std::string body;
    bool found = false;
    if (target == "/_shell/bridge.js") {
      body = h_.bridge_js;
      found = true;
    } else if (target == "/_shell/runtime.js") {
      body = ReadFile(JOTWICK_SHELL_SOURCE_DIR "/runtime.js");
      found = !body.empty();
    } else if (req_.method() == http::verb::get && target.size() > 1 &&
               target.find("..") == std::string::npos) {
      found = LookupResource(target.substr(1), &body);
    } else if (target == "/") {
      target = "/index.html";
      found = LookupResource("index.html", &body);
    }
    auto res = std::make_shared<http::response<http::string_body>>(
        found ? http::status::ok : http::status::not_found, req_.version());
    res->set(http::field::content_type,
             std::string(found ? ContentType(target) : std::string_view("text/plain")));
    res->set(http::field::cache_control, "no-store");
    // The same lock-down as the window's: no inline script, nothing evaluated;
    // inline styles only, which the editor writes at run time.
    res->set("Content-Security-Policy", "default-src 'self'; style-src 'self' 'unsafe-inline'");
    res->body() = found ? std::move(body) : "not found";
    res->keep_alive(req_.keep_alive());
    res->prepare_payload();
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, size_t) {
                        if (ec) return;
                        if (res->keep_alive()) self->Read();
                      });
  }

  beast::tcp_stream stream_;
  Harness& h_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
};

void Accept(tcp::acceptor& acceptor, Harness& h) {
  acceptor.async_accept([&acceptor, &h](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    std::make_shared<HttpSession>(std::move(socket), h)->Start();
    Accept(acceptor, h);
  });
}

// Events reach the page as data: the name as a JSON string, the value as
// the JSON the service formed.
class Sink : public jotwick::shell::EventSink {
 public:
  explicit Sink(Harness& h) : h_(h) {}
  void Emit(std::string_view name, std::string json) override {
    std::string msg = "{\"event\":" + TextJson(name) + ",\"data\":" + json + "}";
    net::post(h_.io, [this, msg = std::move(msg)]() mutable { h_.broadcast(std::move(msg)); });
  }

 private:
  Harness& h_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!jotwick_frontend_get_resource()) {
    std::cerr << "page harness: the embedded page is missing" << std::endl;
    return 1;
  }
  // The product's own arguments (links), with the test environment's relay;
  // its peers are on this host.
  auto program =
      jotwick::service::Program::MakeForTesting(jotwick::testing::TestHostArgs(argv[0], argv + 1, argv + argc));
  if (!program.ok()) {
    std::cerr << "page harness: " << program.status().message() << std::endl;
    return 1;
  }
  jotwick::service::App& app = (*program)->app();
  // A write past the file-size limit fails with EFBIG instead of ending the
  // process (SetWriteFaultForTesting).
  signal(SIGXFSZ, SIG_IGN);

  net::io_context io;
  net::thread_pool workers(4);
  Harness h{io, workers, app, JOTWICK_PAGE_HARNESS_DIR, "", {}};
  std::string methods = "[";
  for (std::string_view m : jotwick::service::DispatchMethods()) {
    if (methods.size() > 1) methods += ',';
    methods += TextJson(m);
  }
  methods += "]";
  // The WebSocket stand-in for the window's message handler, then the
  // window's own bridge over it.
  h.bridge_js = "const JOTWICK_METHODS = " + methods + ";\n" + ReadFile(h.shell_dir + "/bridge.js") +
                ReadFile(JOTWICK_SHELL_SOURCE_DIR "/bridge.js");

  Sink sink(h);
  std::thread starter([&] { app.Startup(&sink); });

  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  Accept(acceptor, h);
  net::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](beast::error_code, int) { h.Quit(); });
  std::cout << "PORT " << acceptor.local_endpoint().port() << std::endl;

  io.run();
  starter.join();
  workers.join();
  app.Shutdown();
  std::cout << "stopped" << std::endl;
  return 0;
}
