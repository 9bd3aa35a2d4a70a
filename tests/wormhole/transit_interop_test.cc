// Our transit code against the reference CLI's file transfer: the file peer
// (a test program on our transit layer) takes a file that `wormhole send`
// offers and sends one that `wormhole receive` takes, byte-exact, once
// through the local transit relay alone and once direct on this host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/util/temp_dir.h"
#include "tests/wormhole/test_util.h"

namespace {

using namespace std::chrono_literals;
using wormhole_test::Process;

struct Path {
  const char* name;
  bool relay_only;
};
void PrintTo(const Path& path, std::ostream* os) { *os << path.name; }

class TransitInteropTest : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    url_ = wormhole_test::MailboxUrl();
    const char* relay = std::getenv("JOTWICK_TEST_TRANSIT_RELAY");
    if (url_.empty() || relay == nullptr) GTEST_SKIP() << "run via scripts/with-test-env.sh";
    if (access("/usr/bin/wormhole", X_OK) != 0) GTEST_SKIP() << "Debian magic-wormhole CLI not installed";
    relay_ = relay;
    // Bytes of every value, a size that is no multiple of a record.
    for (int i = 0; i < 700001; ++i) data_ += static_cast<char>((i * 131 + i / 256) & 0xff);
    source_ = dir_.path() + "/source.bin";
    jotwick::testing::WriteFile(source_, data_);
  }

  // The reference CLI, offering only the relay when the row says so.
  std::unique_ptr<Process> Cli(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/wormhole", "--relay-url", url_,
                                     "--transit-helper", relay_};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(argv, jotwick::testing::EnvChanges{}, dir_.path(), "cli",
                                     dir_.path());
  }
  std::unique_ptr<Process> Ours(std::vector<std::string> args) {
    std::vector<std::string> argv = {TRANSIT_FILE_PEER, "--relay-url", url_, "--transit-helper",
                                     relay_};
    if (GetParam().relay_only) argv.push_back("--no-direct");
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(argv, jotwick::testing::EnvChanges{}, dir_.path(), "ours");
  }

  // Binary data: compared without printing it.
  void ExpectSameBytes(const std::string& got) const {
    EXPECT_EQ(got.size(), data_.size());
    EXPECT_TRUE(got == data_) << "the bytes differ";
  }

  jotwick::testing::TempDir dir_;
  std::string url_, relay_, data_, source_;
};

TEST_P(TransitInteropTest, OursTakesTheirFile) {
  std::vector<std::string> send = {"send", source_};
  // The CLI's own direct hints are left out, so only the relay joins the two.
  if (GetParam().relay_only) send.insert(send.begin() + 1, "--no-listen");
  auto cli = Cli(send);
  auto code = cli->WaitForStderrLine("Wormhole code is: ", 20s);
  ASSERT_TRUE(code.has_value()) << cli->Stderr();
  const std::string out = dir_.path() + "/got.bin";
  auto ours = Ours({"receive", *code, out});
  EXPECT_EQ(ours->Wait(60s), 0) << ours->Stderr();
  EXPECT_EQ(cli->Wait(30s), 0) << cli->Stderr();
  ExpectSameBytes(jotwick::testing::ReadFile(out));
  EXPECT_NE(ours->Stderr().find(GetParam().relay_only ? "transit path: relay" : "transit path: direct"),
            std::string::npos)
      << ours->Stderr();
}

TEST_P(TransitInteropTest, TheirsTakesOurFile) {
  auto ours = Ours({"send", source_});
  auto code = ours->WaitForStderrLine("Wormhole code is: ", 20s);
  ASSERT_TRUE(code.has_value()) << ours->Stderr();
  std::vector<std::string> receive = {"receive", "--accept-file", "-o", "taken.bin", *code};
  if (GetParam().relay_only) receive.insert(receive.begin() + 1, "--no-listen");
  auto cli = Cli(receive);
  EXPECT_EQ(cli->Wait(60s), 0) << cli->Stderr();
  EXPECT_EQ(ours->Wait(30s), 0) << ours->Stderr();
  ExpectSameBytes(jotwick::testing::ReadFile(dir_.path() + "/taken.bin"));
}

INSTANTIATE_TEST_SUITE_P(Paths, TransitInteropTest,
                         ::testing::Values(Path{"Relay", true}, Path{"Direct", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
