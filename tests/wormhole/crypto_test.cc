// Key derivation and sealed messages: fixed vectors (RFC 5869, and values
// computed once with PyNaCl and the magic-wormhole package), plus the same
// derivations checked against Debian's magic-wormhole at test time.
#include "wormhole/crypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <sstream>

#include "tests/wormhole/test_util.h"

namespace wormhole {
namespace {

// Checks key derivation, sealing and hex coding, mostly against answers that come from outside
// this code. Hex and Range build byte strings for the tables, and derived keys are compared as hex
// so that a mismatch can be read. Phase keys are checked against a fixed value and, where it is
// installed, a Python module. The sealed vector serves both the opening test and the damage test,
// which alters copies of it.
std::string Hex(std::string_view h) { return FromHex(h).value(); }

std::string Range(int from, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>(from + i);
  return s;
}

TEST(Hkdf, MatchesRfc5869Vectors) {
  struct Row {
    const char* name;
    std::string salt, ikm, info;
    size_t length;
    const char* okm;
  } rows[] = {
      {"case 1", Range(0, 13), std::string(22, '\x0b'), Hex("f0f1f2f3f4f5f6f7f8f9"), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 3 (no salt, no info)", "", std::string(22, '\x0b'), "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  // 42 bytes is more than one 32-byte SHA-256 block, so both rows need a second expansion round,
  // of which 10 bytes are kept.
  for (const auto& r : rows) {
    EXPECT_EQ(ToHex(HkdfSha256(r.salt, r.ikm, r.info, r.length)), r.okm) << r.name;
  }
}

TEST(PhaseKey, MatchesFixedVector) {
  EXPECT_EQ(ToHex(DerivePhaseKey(Range(0, 32), "abcdef0123", "version")),
            "fb0634a65fc823a06c93860cac98f8281255f0d897e9024984e68715b7cdf94b");
}

TEST(PhaseKey, MatchesReferenceClientAtTestTime) {
  if (!wormhole_test::HaveDebianPythonModule("wormhole._key")) {
    GTEST_SKIP() << "Debian magic-wormhole not installed";
  }
  std::string key(32, '\0');
  randombytes_buf(key.data(), key.size());
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"0123456789", "pake"}, {"0123456789", "version"}, {"fedcba9876", "0"},
      {"fedcba9876", "17"},   {"", ""},
  };
  std::string script =
      "import sys\n"
      "from wormhole._key import derive_phase_key, derive_key\n"
      "key = bytes.fromhex(sys.argv[1])\n"
      "for arg in sys.argv[2:]:\n"
      "    side, phase = bytes.fromhex(arg).decode().split('|')\n"
      "    print(derive_phase_key(key, side, phase).hex())\n"
      "print(derive_key(key, b'wormhole:verifier').hex())\n";
  std::vector<std::string> args = {ToHex(key)};
  // Hex keeps a pair of empty strings a real argument: "|" travels as 7c and splits back into two
  // empty halves. A side or phase holding "|" would break the split.
  for (const auto& [side, phase] : rows) args.push_back(ToHex(side + "|" + phase));
  auto out = wormhole_test::RunDebianPython(script, args);
  ASSERT_TRUE(out.has_value());
  std::istringstream lines(*out);
  std::string line;
  // The script prints one line per argument and the verifier key last, so the lines must be read
  // in this order.
  for (const auto& [side, phase] : rows) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(ToHex(DerivePhaseKey(key, side, phase)), line) << side << " / " << phase;
  }
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(ToHex(DeriveKey(key, "wormhole:verifier")), line);
}

// nonce 100..123, key 0..31, sealed by PyNaCl's SecretBox.
constexpr char kSealedVector[] =
    "6465666768696a6b6c6d6e6f707172737475767778797a7b38059d21ea717056e5386715f2607a2668d6edbe53d5"
    "a5c9c39842f852e0836c5bd24c";

TEST(SecretBox, SealsAndOpensTheKnownAnswer) {
  std::string key = Range(0, 32);
  // The sealed form is 24 nonce bytes, a 16-byte tag and the 19 bytes of text.
  EXPECT_EQ(ToHex(SealWithNonce(key, Range(100, 24), "jotwick sealed text")),
            kSealedVector);
  auto opened = Open(key, Hex(kSealedVector));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, "jotwick sealed text");

  std::string fresh = Seal(key, "another");
  // Seal picks its own nonce, the first 24 bytes; repeating one under the same key would expose
  // how two texts differ.
  EXPECT_NE(fresh.substr(0, 24), Seal(key, "another").substr(0, 24)) << "nonces must differ";
  EXPECT_EQ(Open(key, fresh).value(), "another");
}

TEST(SecretBox, RefusesDamagedOrForeignData) {
  std::string key = Range(0, 32);
  std::string sealed = Hex(kSealedVector);
  std::string flipped = sealed;
  flipped[30] ^= 1;
  struct Row {
    const char* name;
    std::string key, data;
  } rows[] = {
      {"wrong key", Range(1, 32), sealed},
      {"flipped bit", key, flipped},
      {"truncated tail", key, sealed.substr(0, sealed.size() - 1)},
      {"shorter than nonce and tag", key, sealed.substr(0, 39)},
      {"empty", key, ""},
      {"short key", key.substr(0, 31), sealed},
  };
  // 39 bytes is one short of nonce plus tag, the least a sealed message can have. The error text
  // is the same for each row, so it doesn't tell a wrong key from damaged data.
  for (const auto& r : rows) {
    auto opened = Open(r.key, r.data);
    ASSERT_FALSE(opened.ok()) << r.name;
    EXPECT_EQ(opened.error().text(), "decrypt message failed") << r.name;
  }
}

TEST(Hex, RoundTripsAndRejectsBadInput) {
  std::string all;
  // Bytes from 128 up are negative where char is signed, and must still come out as two digits
  // each.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(FromHex(ToHex(all)).value(), all);
  EXPECT_EQ(FromHex("ABcd").value(), "\xab\xcd");
  for (const char* bad : {"a", "zz", "0g", "1 "}) EXPECT_FALSE(FromHex(bad).ok()) << bad;
}

}  // namespace
}  // namespace wormhole
