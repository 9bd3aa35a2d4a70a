// Our client against Debian's magic-wormhole CLI through the local mailbox
// server (scripts/with-test-env.sh provides JOTWICK_TEST_MAILBOX_URL). Skips
// when the server or the CLI is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/wormhole/test_util.h"
#include "wormhole/client.h"

namespace wormhole {
namespace {

using namespace std::chrono_literals;
using wormhole_test::Process;

// Runs real transfers both ways between our client, or our command-line tool, and the CLI started
// as a child process, then checks both ends: exit status and output for a child, result and error
// text for our calls. SetUp puts the mailbox URL in url_ for command lines and in config_ for
// library calls, so both sides meet on the same server. The code decides the order: when the CLI
// sends, its code has to be read from its stderr before Receive can start; when we send, SendText
// returns the code first and the outcome is collected later through result.Wait().
class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = wormhole_test::MailboxUrl();
    // A skip in SetUp keeps the test body from running, so no test sees config_ without a relay. A
    // missing CLI is not checked here; each test asks HaveCli() itself.
    if (url_.empty()) GTEST_SKIP() << "JOTWICK_TEST_MAILBOX_URL not set (run via scripts/with-test-env.sh)";
    config_.relay_url = url_;
    config_.connect_timeout = 5s;
  }
  bool HaveCli() const { return access("/usr/bin/wormhole", X_OK) == 0; }

  // `wormhole --relay-url URL <args...>`
  std::unique_ptr<Process> Cli(std::vector<std::string> args) {
    // The relay is an option of the CLI's top level, so it has to stand before the subcommand:
    // Cli({"receive", "5-a-b"}) runs `/usr/bin/wormhole --relay-url URL receive 5-a-b`.
    std::vector<std::string> argv = {"/usr/bin/wormhole", "--relay-url", url_};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(argv);
  }
  // Starts `wormhole send <args>` and returns it with the code it printed.
  std::pair<std::unique_ptr<Process>, std::string> CliSend(std::vector<std::string> args) {
    args.insert(args.begin(), "send");
    auto p = Cli(args);
    // The sender prints its code and then stays alive waiting for a receiver, so the process is
    // returned still running. If no code shows up within 20 s, the failure is recorded and the
    // caller goes on with an empty code, because ASSERT cannot be used in a function that returns
    // a value.
    auto code = p->WaitForStderrLine("Wormhole code is: ", 20s);
    EXPECT_TRUE(code.has_value()) << p->Stderr();
    return {std::move(p), code.value_or("")};
  }

  std::string url_;
  Config config_;
};

// Keeps the nameplate and the first word, so both sides still meet and only the password differs.
// "5-adroitness-aardvark" splits after the last hyphen into "5-adroitness-" and "aardvark"; as the
// replacement would equal that word, "absurd" is used instead.
std::string WrongSecondWord(const std::string& code) {
  std::string wrong = code.substr(0, code.rfind('-') + 1);
  return wrong + (code.substr(wrong.size()) == "aardvark" ? "absurd" : "aardvark");
}

TEST_F(InteropTest, OurSendTheirReceive) {
  if (!HaveCli()) GTEST_SKIP() << "Debian magic-wormhole CLI not installed";
  // The second text has a newline, non-ASCII UTF-8, quotes and markup characters, which must
  // survive JSON escaping on our side and decoding on theirs.
  for (const std::string text : {"hello", "two\nlines \xe2\x80\x94 \xc3\xa9 <&> \"q\""}) {
    std::stop_source stop;
    auto started = SendText(stop.get_token(), text, config_);
    ASSERT_TRUE(started.ok()) << started.error().text();
    auto receiver = Cli({"receive", started->code});
    EXPECT_EQ(receiver->Wait(30s), 0) << receiver->Stderr();
    EXPECT_EQ(receiver->Stdout(), text + "\n");
    auto outcome = started->result.Wait();
    // Two optionals are nested here: the outer one tells whether an outcome arrived at all, the
    // inner `error` whether the transfer failed. Checking only the inner one would dereference an
    // empty outcome.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->error, std::nullopt);
    EXPECT_EQ(started->result.Wait(), std::nullopt) << "one outcome only";
  }
}

TEST_F(InteropTest, TheirSendOurReceive) {
  if (!HaveCli()) GTEST_SKIP() << "Debian magic-wormhole CLI not installed";
  // The text holds U+2028, a line separator that JSON allows unescaped, and something that is
  // itself JSON and must still arrive as a plain string.
  const std::string text = "from python \xe2\x80\xa8 {\"json\": 1}";
  auto [sender, code] = CliSend({"--text", text});
  std::stop_source stop;
  auto got = Receive(stop.get_token(), code, config_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->kind(), IncomingKind::kText);
  EXPECT_EQ(got->text(), text);
  EXPECT_EQ(sender->Wait(30s), 0) << sender->Stderr();
}

TEST_F(InteropTest, TheirFileAndDirectoryOffersAreRejected) {
  if (!HaveCli()) GTEST_SKIP() << "Debian magic-wormhole CLI not installed";
  std::string dir = wormhole_test::TempPath("dir");
  // TempPath leaves a regular file behind to reserve the name, and mkdir would fail with EEXIST
  // while it is there.
  unlink(dir.c_str());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string file = dir + "/note.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the CLI opens it.
  std::ofstream(file) << "twelve bytes";
  struct Row {
    std::string path;
    IncomingKind kind;
    // Empty means the name is not compared: the directory's own name ends in random characters
    // from mkstemp.
    std::string name;
  } rows[] = {{file, IncomingKind::kFile, "note.txt"}, {dir, IncomingKind::kDirectory, ""}};
  for (const auto& r : rows) {
    auto [sender, code] = CliSend({r.path});
    std::stop_source stop;
    auto got = Receive(stop.get_token(), code, config_);
    ASSERT_TRUE(got.ok()) << r.path << ": " << got.error().text();
    EXPECT_EQ(got->kind(), r.kind) << r.path;
    if (!r.name.empty()) {
      EXPECT_EQ(got->text(), r.name);
    }
    // Receive only returns the offer; the sender is still waiting for an answer at this point, and
    // Reject gives it the refusal that the next checks look for.
    EXPECT_EQ(Reject(*got), std::nullopt) << r.path;
    // A wait that times out gives no status, which value_or turns into 0 and so into a failure. A
    // sender that hangs therefore cannot pass for one that exited with an error.
    EXPECT_NE(sender->Wait(30s).value_or(0), 0) << r.path;
    EXPECT_NE(sender->Stderr().find("transfer rejected"), std::string::npos) << sender->Stderr();
  }
  unlink(file.c_str());
  rmdir(dir.c_str());
}

TEST_F(InteropTest, WrongWordFailsBothSides) {
  if (!HaveCli()) GTEST_SKIP() << "Debian magic-wormhole CLI not installed";
  {  // they send, we type a wrong word
    auto [sender, code] = CliSend({"--text", "secret"});
    std::stop_source stop;
    auto got = Receive(stop.get_token(), WrongSecondWord(code), config_);
    ASSERT_FALSE(got.ok());
    // A wrong password does not break the key exchange itself; each side just derives a different
    // key. The mismatch first shows when a sealed message fails to open, hence a decrypt error and
    // not one about the code.
    EXPECT_EQ(got.error().text(), "decrypt message failed");
    EXPECT_NE(sender->Wait(30s).value_or(0), 0);
    EXPECT_NE(sender->Stderr().find("Key confirmation failed"), std::string::npos) << sender->Stderr();
  }
  {  // we send, they type a wrong word
    std::stop_source stop;
    auto started = SendText(stop.get_token(), "secret", config_);
    ASSERT_TRUE(started.ok()) << started.error().text();
    auto receiver = Cli({"receive", WrongSecondWord(started->code)});
    EXPECT_NE(receiver->Wait(30s).value_or(0), 0);
    // Failing is not enough: the text must not have reached the output either.
    EXPECT_EQ(receiver->Stdout().find("secret"), std::string::npos);
    EXPECT_NE(receiver->Stderr().find("Key confirmation failed"), std::string::npos)
        << receiver->Stderr();
    auto outcome = started->result.Wait();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_EQ(outcome->error->text(), "decrypt message failed");
  }
}

// The command-line tool against their CLI: the relay option before or
// after the subcommand, or only in the environment.
TEST_F(InteropTest, ToolTakesTheRelayWhereverItIsGiven) {
  if (!HaveCli()) GTEST_SKIP() << "Debian magic-wormhole CLI not installed";
  {  // they send; the option after our subcommand
    auto [sender, code] = CliSend({"--text", "to the tool"});
    Process tool({WORMHOLE_TOOL, "receive", code, "--relay-url", url_});
    EXPECT_EQ(tool.Wait(30s), 0) << tool.Stderr();
    EXPECT_EQ(tool.Stdout(), "to the tool\n");
    EXPECT_EQ(sender->Wait(30s), 0) << sender->Stderr();
  }
  {  // we send; the relay only in the environment
    // The variable is needed only while the child is being started, since a running child keeps
    // the environment it was given. Removing it straight afterwards keeps it from reaching the
    // processes started later.
    setenv("WORMHOLE_RELAY_URL", url_.c_str(), 1);
    Process tool({WORMHOLE_TOOL, "send", "--text", "from the tool"});
    unsetenv("WORMHOLE_RELAY_URL");
    auto code = tool.WaitForStderrLine("Wormhole code is: ", 30s);
    ASSERT_TRUE(code.has_value()) << tool.Stderr();
    auto receiver = Cli({"receive", *code});
    EXPECT_EQ(receiver->Wait(30s), 0) << receiver->Stderr();
    EXPECT_EQ(receiver->Stdout(), "from the tool\n");
    EXPECT_EQ(tool.Wait(30s), 0) << tool.Stderr();
  }
  {  // a bad relay is a usage error, before anything connects
    // No sender exists for this code and none is needed, as the tool has to stop at the URL. Exit
    // status 2 sets the usage error apart from a failed transfer.
    Process tool({WORMHOLE_TOOL, "receive", "4-a-b", "--relay-url", "http://x/v1"});
    EXPECT_EQ(tool.Wait(30s), 2);
    EXPECT_NE(tool.Stderr().find("--relay-url: relay url must start with ws:// or wss://"),
              std::string::npos)
        << tool.Stderr();
  }
}

}  // namespace
}  // namespace wormhole
