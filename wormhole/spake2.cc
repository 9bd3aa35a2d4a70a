#include "wormhole/spake2.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "wormhole/crypto.h"

namespace wormhole {
namespace {

// The blinding point S, python-spake2's arbitrary_element(b"symmetric") on
// Ed25519 (HKDF of the seed, decoded as a point and multiplied into the
// prime-order subgroup). Computed once with python-spake2; data, not code.
constexpr unsigned char kPointS[32] = {
    0x6f, 0x00, 0xda, 0xe8, 0x7c, 0x1b, 0xe1, 0xa7, 0x3b, 0x59, 0x22, 0xef, 0x43, 0x1c, 0xd8, 0xf5,
    0x78, 0x79, 0x56, 0x9c, 0x22, 0x2d, 0x22, 0xb1, 0xcd, 0x71, 0xe8, 0x54, 0x6a, 0xb8, 0xe6, 0xf1,
};

}  // namespace

std::string PasswordToScalar(std::string_view password) {
  std::string wide = HkdfSha256("", password, "SPAKE2 pw", 48);
  // The 48 bytes are one big-endian number; libsodium reduces a 64-byte
  // little-endian one.
  unsigned char le[64] = {};
  for (size_t i = 0; i < wide.size(); ++i) le[i] = static_cast<unsigned char>(wide[47 - i]);
  std::string out(32, '\0');
  crypto_core_ed25519_scalar_reduce(reinterpret_cast<unsigned char*>(out.data()), le);
  Wipe(wide);
  sodium_memzero(le, sizeof le);
  return out;
}

Spake2Symmetric::Spake2Symmetric(std::string_view password, std::string_view id)
    : Spake2Symmetric(password, id, nullptr) {}

Spake2Symmetric Spake2Symmetric::WithScalarForTesting(std::string_view password,
                                                      std::string_view id,
                                                      std::string_view scalar) {
  return Spake2Symmetric(password, id, reinterpret_cast<const unsigned char*>(scalar.data()));
}

Spake2Symmetric::Spake2Symmetric(std::string_view password, std::string_view id,
                                 const unsigned char* scalar)
    : password_(password), id_(id) {
  if (sodium_init() < 0) abort();
  std::string pw = PasswordToScalar(password);
  std::memcpy(pw_scalar_.data(), pw.data(), 32);
  Wipe(pw);
  if (scalar != nullptr) {
    std::memcpy(secret_.data(), scalar, 32);
  } else {
    crypto_core_ed25519_scalar_random(secret_.data());
  }
  unsigned char xy[32], blind[32], msg[32];
  // X = x*G + pw*S. Neither product can be the identity: x and pw are
  // non-zero scalars below the group order (pw is zero with negligible
  // probability, and then the call fails and the exchange simply fails).
  bool ok = crypto_scalarmult_ed25519_base_noclamp(xy, secret_.data()) == 0 &&
            crypto_scalarmult_ed25519_noclamp(blind, pw_scalar_.data(), kPointS) == 0 &&
            crypto_core_ed25519_add(msg, xy, blind) == 0;
  if (ok) outbound_.assign(reinterpret_cast<char*>(msg), 32);
  // x*G and pw*S would each give away a secret scalar's product.
  sodium_memzero(xy, sizeof xy);
  sodium_memzero(blind, sizeof blind);
}

Spake2Symmetric::~Spake2Symmetric() {
  sodium_memzero(secret_.data(), secret_.size());
  sodium_memzero(pw_scalar_.data(), pw_scalar_.size());
  Wipe(password_);
}

Result<std::string> Spake2Symmetric::Finish(std::string_view inbound) const {
  if (outbound_.empty()) return Error(ErrorKind::kProtocol, "key exchange failed");
  const Error bad(ErrorKind::kProtocol, "bad key exchange message");
  if (inbound.size() != 33 || inbound[0] != 'S') return bad;
  std::string_view elem = inbound.substr(1);
  auto* in = reinterpret_cast<const unsigned char*>(elem.data());
  // A peer that echoes our own message back would otherwise share a key
  // with us without knowing the password.
  if (elem == outbound_) return bad;
  if (crypto_core_ed25519_is_valid_point(in) != 1) return bad;

  // K = x * (Y - pw*S)
  unsigned char neg_pw[32], unblind[32], diff[32], k[32];
  crypto_core_ed25519_scalar_negate(neg_pw, pw_scalar_.data());
  const bool ok = crypto_scalarmult_ed25519_noclamp(unblind, neg_pw, kPointS) == 0 &&
                  crypto_core_ed25519_add(diff, in, unblind) == 0 &&
                  crypto_scalarmult_ed25519_noclamp(k, secret_.data(), diff) == 0;
  sodium_memzero(neg_pw, sizeof neg_pw);
  sodium_memzero(unblind, sizeof unblind);
  sodium_memzero(diff, sizeof diff);
  if (!ok) {
    sodium_memzero(k, sizeof k);
    return bad;
  }

  // The two messages are hashed in sorted order because neither side knows
  // which of them went first.
  std::string first(elem), second(outbound_);
  if (second < first) std::swap(first, second);
  std::string transcript;
  transcript.reserve(32 * 5);  // never regrown, so no copy of K is left behind
  transcript += Sha256(password_);
  transcript += Sha256(id_);
  transcript += first;
  transcript += second;
  transcript.append(reinterpret_cast<char*>(k), 32);
  sodium_memzero(k, sizeof k);
  std::string key = Sha256(transcript);
  Wipe(transcript);
  return key;
}

}  // namespace wormhole
