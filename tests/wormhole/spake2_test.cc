// SPAKE2 (symmetric, Ed25519) against Debian's python-spake2, run at test
// time: both sides of real exchanges, the password hash, and the refusal of
// malformed messages.
#include "wormhole/spake2.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <sstream>

#include "tests/wormhole/test_util.h"
#include "wormhole/crypto.h"

namespace wormhole {
namespace {

// Checks our key exchange in two ways: the fixture's tests compare it with the Python reference,
// and the plain Spake2 tests play two of our own objects against each other and need no Python.
// Passwords, messages and keys cross the process boundary as hex, in arguments one way and as
// lines of stdout the other, so empty strings and non-ASCII bytes arrive intact. Results are read
// back in the order the script prints them.
class Spake2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 0 the first time, 1 when the library is already set up and -1 on
    // failure. SetUp runs before each test, so 1 is a normal answer here.
    ASSERT_GE(sodium_init(), 0);
    if (!wormhole_test::HaveDebianPythonModule("spake2")) {
      GTEST_SKIP() << "Debian python3-spake2 not installed";
    }
  }
};

TEST_F(Spake2Test, PasswordScalarMatchesReference) {
  // Covers the empty password, one of 200 bytes and one with non-ASCII UTF-8, where the byte count
  // differs from the character count.
  const std::vector<std::string> passwords = {"", "4-purple-sausages", "7-adroitness-aardvark",
                                              std::string(200, 'x'), "\xc3\xa9t\xc3\xa9"};
  // Prints each scalar as 32 little-endian bytes in hex, one line per argument; PasswordToScalar
  // has to give the same byte order for the lines to match.
  std::string script =
      "import sys\n"
      "from spake2.ed25519_group import Ed25519Group as G\n"
      "for a in sys.argv[1:]:\n"
      "    print(G.password_to_scalar(bytes.fromhex(a)).to_bytes(32, 'little').hex())\n";
  std::vector<std::string> args;
  for (const auto& pw : passwords) args.push_back(ToHex(pw));
  auto out = wormhole_test::RunDebianPython(script, args);
  ASSERT_TRUE(out.has_value());
  std::istringstream lines(*out);
  std::string line;
  // Line n belongs to password n, so both loops must go through the list in the same order.
  for (const auto& pw : passwords) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(ToHex(PasswordToScalar(pw)), line) << "password " << ToHex(pw);
  }
}

// Runs one exchange between us (password `ours`) and python-spake2
// (password `theirs`); returns {our key, their key}.
std::pair<std::string, std::string> ExchangeWithReference(const std::string& ours,
                                                          const std::string& theirs,
                                                          const std::string& id) {
  // One run of the script is enough: our message goes in as an argument, and the script prints its
  // own message before its key. The same `us` must then finish, since its secret belongs to the
  // message already sent.
  Spake2Symmetric us(ours, id);
  std::string script =
      "import sys\n"
      "from spake2 import SPAKE2_Symmetric\n"
      "pw, ident, inbound = (bytes.fromhex(a) for a in sys.argv[1:4])\n"
      "s = SPAKE2_Symmetric(pw, idSymmetric=ident)\n"
      "print(s.start().hex())\n"
      "print(s.finish(inbound).hex())\n";
  auto out = wormhole_test::RunDebianPython(script, {ToHex(theirs), ToHex(id), ToHex(us.Start())});
  EXPECT_TRUE(out.has_value());
  // An empty pair is what callers get when the script fails, so they have to check the key's
  // length as well as compare the keys.
  if (!out) return {};
  std::istringstream lines(*out);
  std::string their_msg, their_key;
  std::getline(lines, their_msg);
  std::getline(lines, their_key);
  // Different passwords are no error at this point: Finish still yields a key, just not the one
  // the other side has.
  auto key = us.Finish(FromHex(their_msg).value());
  EXPECT_TRUE(key.ok()) << (key.ok() ? "" : key.error().text());
  return {key.ok() ? ToHex(*key) : "", their_key};
}

TEST_F(Spake2Test, AgreesWithReferenceOnTheSamePassword) {
  struct Row {
    const char* password;
    const char* id;
  } rows[] = {
      {"4-purple-sausages", "lothar.com/wormhole/text-or-file-xfer"},
      {"12-adroitness-aardvark", ""},
      {"", "x"},
  };
  for (const auto& r : rows) {
    auto [ours, theirs] = ExchangeWithReference(r.password, r.password, r.id);
    // 32 key bytes make 64 hex digits. Without this check, two empty strings from a failed run
    // would count as agreement.
    EXPECT_EQ(ours.size(), 64u) << r.password;
    EXPECT_EQ(ours, theirs) << r.password;
  }
}

TEST_F(Spake2Test, DisagreesWithReferenceOnAnotherPassword) {
  auto [ours, theirs] = ExchangeWithReference("4-purple-sausages", "4-purple-sausage", "app");
  EXPECT_EQ(ours.size(), 64u);
  EXPECT_NE(ours, theirs);
}

TEST(Spake2, TwoOfOursAgreeAndKeysAreFresh) {
  Spake2Symmetric a("3-x-y", "id"), b("3-x-y", "id"), c("3-x-y", "id");
  // `a` finishes twice, with b and with c, so an object must keep its secret after Finish. The
  // same password and id still give another key for each pair, because every object brings its own
  // random secret.
  auto ab = a.Finish(b.Start()), ba = b.Finish(a.Start()), ac = a.Finish(c.Start());
  ASSERT_TRUE(ab.ok() && ba.ok() && ac.ok());
  EXPECT_EQ(*ab, *ba);
  EXPECT_NE(*ab, *ac);
}

TEST(Spake2, RefusesMalformedMessages) {
  Spake2Symmetric us("5-a-b", "id"), peer("5-a-b", "id");
  std::string good = peer.Start();
  std::string not_on_curve = good;
  // Byte 0 is the side marker and bytes 1 to 32 are the point. Read as little-endian, 31 bytes of
  // ff and a 7f make 2^255 - 1, which is above the field prime 2^255 - 19 and so no valid
  // coordinate.
  not_on_curve.replace(1, 32, std::string(31, '\xff') + '\x7f');
  // The identity has y = 1, encoded as 01 and 31 zero bytes. With the marker that makes the right
  // 33 bytes, so only a check of the point itself can refuse it.
  std::string identity = "S" + std::string(1, '\x01') + std::string(31, '\0');
  struct Row {
    const char* name;
    std::string message;
  } rows[] = {
      {"empty", ""},
      {"short", good.substr(0, 32)},
      {"long", good + "x"},
      {"side A", "A" + good.substr(1)},
      {"side B", "B" + good.substr(1)},
      {"our own message reflected", us.Start()},
      {"not a curve point", not_on_curve},
      {"identity point", identity},
  };
  for (const auto& r : rows) {
    // The same object takes every bad message in turn, and all must give one and the same error
    // text, whatever the reason for the refusal.
    auto key = us.Finish(r.message);
    ASSERT_FALSE(key.ok()) << r.name;
    EXPECT_EQ(key.error().text(), "bad key exchange message") << r.name;
  }
  EXPECT_TRUE(us.Finish(good).ok()) << "a refused message must not spoil the exchange";
}

}  // namespace
}  // namespace wormhole
