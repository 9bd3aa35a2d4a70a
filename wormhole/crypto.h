// The symmetric half of the protocol: hashing, HKDF-SHA256 key derivation and
// the NaCl secretbox that seals every phase message. Byte strings travel as
// std::string; all functions are pure apart from the nonce drawn by Seal.
#pragma once

#include <string>
#include <string_view>

#include "wormhole/error.h"

namespace wormhole {

inline constexpr size_t kKeySize = 32;

// Zeroes the bytes of a secret where they lie (sodium_memzero, which the
// compiler may not leave out) and empties the string.
void Wipe(std::string& secret);

// Lower-case hex; FromHex rejects odd lengths and non-hex characters.
std::string ToHex(std::string_view bytes);
Result<std::string> FromHex(std::string_view hex);

std::string Sha256(std::string_view data);

// RFC 5869 with SHA-256; an empty salt means the all-zero salt. `length`
// must be at most 255 * 32.
std::string HkdfSha256(std::string_view salt, std::string_view ikm, std::string_view info,
                       size_t length);

// The key for one purpose, derived from the shared key of the key agreement.
std::string DeriveKey(std::string_view key, std::string_view purpose, size_t length = kKeySize);

// The key that seals the message `side` posts under `phase`.
std::string DerivePhaseKey(std::string_view key, std::string_view side, std::string_view phase);

// nonce || secretbox(plaintext); the nonce comes from the secure random source.
std::string Seal(std::string_view key, std::string_view plaintext);
// Same, with a given 24-byte nonce: a counter where the protocol numbers
// its records, or a fixed one for known-answer checks.
std::string SealWithNonce(std::string_view key, std::string_view nonce,
                          std::string_view plaintext);
// Fails with "decrypt message failed" on a wrong key or damaged/short data.
Result<std::string> Open(std::string_view key, std::string_view sealed);

}  // namespace wormhole
