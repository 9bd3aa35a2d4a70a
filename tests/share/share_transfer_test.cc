// Sending and receiving a tab against Debian's wormhole CLI through the local
// mailbox server. Ours-to-ours transfers and a wrong code word are covered
// where they matter: by the wormhole client's tests and by the service's.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "share/share_transfer.h"
#include "tests/share/share_env.h"

namespace jotwick::testing {
namespace {

// Transfers run between ShareSend or ShareReceive in this process and a CLI child process. One
// side produces a code and the other is given it: the CLI prints its code on stderr, while
// ShareSend returns one together with a handle whose Wait reports how the transfer ended. Both
// calls take a stop token, which the failure cases use to cancel them. Errors are checked by their
// text, whose prefix tells the step that failed. gtest builds a new fixture for each test, so a
// change to config_ stays within the test that makes it.
class ShareTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveLocalMailbox()) GTEST_SKIP() << "JOTWICK_TEST_MAILBOX_URL not set (run via scripts/with-test-env.sh)";
  }
  static core::Tab MakeTab(std::string title, std::string body) {
    core::Tab t;
    t.title = std::move(title);
    t.body = std::move(body);
    return t;
  }
  wormhole::Config config_ = LocalMailbox();
};

// Text that is no payload becomes the body under "shared note". "null" and "{}" do parse, so they
// give an empty body and not their own text. In the last row the number in body fails the parse,
// so even the valid title "n" is dropped and the JSON is kept whole.
TEST_F(ShareTransferTest, TheirTextsBecomeTabs) {
  if (!HaveCli()) GTEST_SKIP() << "Debian magic-wormhole CLI not installed";
  struct Row {
    std::string sent, title, body, label;
  } rows[] = {
      {"hello", "shared note", "hello", ""},
      {R"({"TAB_TITLE":"todo","BODY":"milk","SENDER_LABEL":"laptop"})", "From laptop \xC2\xB7 todo", "milk",
       "laptop"},
      {"null", "shared note", "", ""},
      {"{}", "shared note", "", ""},
      {R"({"tab_title":"n","body":5})", "shared note", R"({"tab_title":"n","body":5})", ""},
  };
  // The senders start together: each CLI takes seconds to come up.
  std::vector<std::unique_ptr<Process>> senders;
  for (const Row& r : rows) senders.push_back(Cli({"send", "--text", r.sent}));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    Process* sender = senders[i].get();
    // A missing code line becomes an empty string, so the assertion below reports the CLI's stderr
    // instead of a receive with no code.
    const std::string code = sender->WaitForStderrLine("Wormhole code is: ", 30s).value_or("");
    ASSERT_FALSE(code.empty()) << sender->Stderr();
    std::stop_source stop;
    Result<share::ShareReceived> got = share::ShareReceive(stop.get_token(), code, config_);
    ASSERT_TRUE(got.ok()) << r.sent << ": " << got.status().message();
    EXPECT_EQ(got->title, r.title) << r.sent;
    EXPECT_EQ(got->body, r.body) << r.sent;
    EXPECT_EQ(got->label, r.label) << r.sent;
    // The CLI has to end with 0 too, so the transfer counts as complete on the sending side as
    // well.
    EXPECT_EQ(sender->Wait(30s), 0) << sender->Stderr();
  }
}

TEST_F(ShareTransferTest, TheirFileIsRejected) {
  if (!HaveCli()) GTEST_SKIP() << "Debian magic-wormhole CLI not installed";
  std::string file = wormhole_test::TempPath("file");
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // the CLI opens it.
  std::ofstream(file) << "twelve bytes";
  auto [sender, code] = CliSend({file});
  ASSERT_FALSE(code.empty()) << sender->Stderr();
  std::stop_source stop;
  Result<share::ShareReceived> got = share::ShareReceive(stop.get_token(), code, config_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "share: peer sent a file, not text \xE2\x80\x94 wrong tool?");
  // value_or(0) makes a CLI that is still running fail here; an empty optional compared directly
  // with 0 would count as unequal and pass.
  EXPECT_NE(sender->Wait(30s).value_or(0), 0);
  EXPECT_NE(sender->Stderr().find("transfer rejected"), std::string::npos) << sender->Stderr();
  unlink(file.c_str());
}

TEST_F(ShareTransferTest, TheyReceiveTheExactWireForm) {
  if (!HaveCli()) GTEST_SKIP() << "Debian magic-wormhole CLI not installed";
  std::stop_source stop;
  // ShareSend returns as soon as there is a code, with the transfer still pending; the receiver
  // can only be started with that code.
  auto sent = share::ShareSend(stop.get_token(), MakeTab("a<b>", "x & y\n"), "laptop", config_);
  ASSERT_TRUE(sent.ok()) << sent.status().message();
  auto receiver = Cli({"receive", sent->code});
  EXPECT_EQ(receiver->Wait(30s), 0) << receiver->Stderr();
  // The \n inside the raw string is the JSON escape of the body's newline. The separate "\n" after
  // it is the line end the CLI prints after the text.
  EXPECT_EQ(receiver->Stdout(),
            R"({"tab_title":"a\u003cb\u003e","body":"x \u0026 y\n","sender_label":"laptop","version":1})"
            "\n");
  Status done = sent->wait.Wait();
  EXPECT_TRUE(done.ok()) << done.message();
}

TEST_F(ShareTransferTest, Failures) {
  {  // cancelled while waiting for the peer
    std::stop_source stop;
    auto sent = share::ShareSend(stop.get_token(), MakeTab("t", "b"), "", config_);
    ASSERT_TRUE(sent.ok()) << sent.status().message();
    // The stop comes after ShareSend has succeeded, so the cancellation has to surface from Wait.
    stop.request_stop();
    EXPECT_EQ(sent->wait.Wait().message(), "share: transfer error: cancelled");
  }
  {  // cancelled while waiting for a sender that never comes
    std::stop_source stop;
    // ShareReceive blocks this thread, so another one must request the stop, after a pause that
    // lets the receive get under way. Declared after stop, the jthread is joined before stop is
    // destroyed.
    std::jthread canceller([&] {
      std::this_thread::sleep_for(200ms);
      stop.request_stop();
    });
    auto got = share::ShareReceive(stop.get_token(), "999-aardvark-adroitness", config_);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().message(), "share: receive handshake: cancelled");
  }
  {  // a nameplate that is not a number
    std::stop_source stop;
    auto got = share::ShareReceive(stop.get_token(), "abc-aardvark-adroitness", config_);
    ASSERT_FALSE(got.ok());
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(got.status().message().rfind("share: receive handshake: ", 0), 0u)
        << got.status().message();
  }
  {  // no server
    // This changes the fixture's own config_, so the block must stay last: any case after it would
    // have no server.
    config_.relay_url = "ws://127.0.0.1:9/v1";
    config_.connect_timeout = 2s;
    std::stop_source stop;
    auto sent = share::ShareSend(stop.get_token(), MakeTab("t", "b"), "", config_);
    ASSERT_FALSE(sent.ok());
    // The same unreachable server is reported under a different step on each side: opening the
    // wormhole when sending, the handshake when receiving.
    EXPECT_EQ(sent.status().message().rfind("share: open wormhole: ", 0), 0u) << sent.status().message();
    auto got = share::ShareReceive(stop.get_token(), "1-aardvark-adroitness", config_);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().message().rfind("share: receive handshake: ", 0), 0u)
        << got.status().message();
  }
}

}  // namespace
}  // namespace jotwick::testing
