// wss:// relays: our client and Debian's CLI through the local mailbox
// server behind TLS (scripts/with-test-env.sh provides it, with a
// throw-away certificate authority that SSL_CERT_FILE makes trusted), and
// the certificates our client must refuse. Skips without that server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include <future>
#include <thread>

#include "tests/wormhole/test_util.h"
#include "wormhole/client.h"
#include "wormhole/rendezvous.h"

namespace wormhole {
namespace {

using namespace std::chrono_literals;
using wormhole_test::Process;

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("JOTWICK_TEST_MAILBOX_WSS_URL");
    const char* ca = std::getenv("JOTWICK_TEST_CA_FILE");
    if (!url || !ca) GTEST_SKIP() << "no TLS mailbox server (run via scripts/with-test-env.sh)";
    url_ = url;
    ca_ = ca;
    Trust(true);
    config_.relay_url = url_;
    config_.connect_timeout = 10s;
  }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  // Whether the test's certificate authority is trusted, by this process
  // and by the children it starts; the system's store is trusted either way.
  void Trust(bool yes) {
    if (yes) {
      setenv("SSL_CERT_FILE", ca_.c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }
  // The wss URL with its host replaced.
  std::string WithHost(const std::string& host) const {
    return "wss://" + host + url_.substr(url_.find(':', 6));
  }

  std::string url_, ca_;
  Config config_;
};

TEST_F(TlsTest, OursToOurs) {
  std::stop_source stop;
  auto started = SendText(stop.get_token(), "over tls", config_);
  ASSERT_TRUE(started.ok()) << started.error().text();
  auto got = Receive(stop.get_token(), started->code, config_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->text(), "over tls");
  auto outcome = started->result.Wait();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->error, std::nullopt);
}

TEST_F(TlsTest, WithTheirCliBothWays) {
  if (access("/usr/bin/wormhole", X_OK) != 0) GTEST_SKIP() << "Debian magic-wormhole CLI not installed";
  {  // they send
    Process sender({"/usr/bin/wormhole", "--relay-url", url_, "send", "--text", "theirs over tls"});
    auto code = sender.WaitForStderrLine("Wormhole code is: ", 30s);
    ASSERT_TRUE(code.has_value()) << sender.Stderr();
    std::stop_source stop;
    auto got = Receive(stop.get_token(), *code, config_);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->text(), "theirs over tls");
    EXPECT_EQ(sender.Wait(30s), 0) << sender.Stderr();
  }
  {  // we send
    std::stop_source stop;
    auto started = SendText(stop.get_token(), "ours over tls", config_);
    ASSERT_TRUE(started.ok()) << started.error().text();
    Process receiver({"/usr/bin/wormhole", "--relay-url", url_, "receive", started->code});
    EXPECT_EQ(receiver.Wait(30s), 0) << receiver.Stderr();
    EXPECT_EQ(receiver.Stdout(), "ours over tls\n");
    auto outcome = started->result.Wait();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->error, std::nullopt);
  }
}

TEST_F(TlsTest, CertificatesThatMustBeRefused) {
  const std::string plain = wormhole_test::MailboxUrl();
  struct Row {
    const char* name;
    std::string url;
    bool trusted;
    std::string error;  // a prefix of the error text
  } rows[] = {
      {"unknown authority", url_, false,
       "bad server certificate: unable to get local issuer certificate"},
      {"name not in the certificate", WithHost("127.0.0.1"), true,
       "bad server certificate: IP address mismatch"},
      // The plain server either waits for a request line that never comes
      // or answers the greeting with a plain HTTP error; either way no
      // connection is made.
      {"tls to a plain server", "wss" + plain.substr(2), true, "cannot reach server: timed out|secure connection failed:"},
  };
  for (const Row& r : rows) {
    Trust(r.trusted);
    Config c = config_;
    c.relay_url = r.url;
    c.connect_timeout = 2s;
    std::stop_source stop;
    auto started = SendText(stop.get_token(), "never sent", c);
    ASSERT_FALSE(started.ok()) << r.name;
    // `error` is one prefix, or several separated by "|".
    const std::string text = started.error().text();
    bool matched = false;
    for (std::size_t from = 0; from <= r.error.size();) {
      const std::size_t bar = std::min(r.error.find('|', from), r.error.size());
      matched = matched || text.rfind(r.error.substr(from, bar - from), 0) == 0;
      from = bar + 1;
    }
    EXPECT_TRUE(matched) << r.name << ": " << text;
  }
}

// Tells how a session ended: opened, or failed with a text.
class Outcome : public SessionListener {
 public:
  void OnOpen() override { done_.set_value("open"); }
  void OnFrame(std::string_view) override {}
  void OnFail(Error error) override { done_.set_value(error.text()); }
  std::future<std::string> Get() { return done_.get_future(); }

 private:
  std::promise<std::string> done_;
};

// A server name the TLS layer cannot be told to check (an IPv6 address
// with a zone) must end the connection, not leave any certificate the
// trust store accepts good enough. The test server listens on ::1 too,
// where the machine has it, and its certificate names "localhost" only.
// The URL form is refused on its own (see RelayUrl); this is the session
// that such a host would reach.
TEST_F(TlsTest, AServerNameThatCannotBeCheckedFailsClosed) {
  const std::string port = url_.substr(url_.find(':', 6) + 1, url_.find('/', 8) - url_.find(':', 6) - 1);
  EXPECT_FALSE(ParseRelayUrl("wss://[::1%lo]:" + port + "/v1").ok());
  RelayUrl url;
  url.tls = true;
  url.host = "::1%1";  // a zone the resolver takes: lo by its number
  url.port = port;
  url.target = "/v1";
  boost::asio::io_context ioc;
  auto outcome = std::make_shared<Outcome>();
  std::future<std::string> ended = outcome->Get();
  auto session = std::make_shared<Session>(ioc, outcome);
  session->Start(url, SessionTimeouts{5s, 20s});
  std::thread io([&ioc] { ioc.run(); });
  ASSERT_EQ(ended.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(ended.get(), "secure connection failed: cannot check the server's name");
  boost::asio::post(ioc, [session] { session->Shutdown(); });
  io.join();
}

}  // namespace
}  // namespace wormhole
