// SPAKE2 over the Ed25519 group in its symmetric form: both sides blind
// their share with the same point S, so neither needs to know which side it
// is. Interoperates with python-spake2's SPAKE2_Symmetric.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "wormhole/error.h"

namespace wormhole {

// One side of one key agreement. Not thread-safe; Start() once, then
// Finish() once. All fields are constant after Start().
class Spake2Symmetric {
 public:
  // Draws a fresh secret scalar from the secure random source.
  Spake2Symmetric(std::string_view password, std::string_view id);
  // Uses the given 32-byte little-endian scalar (already reduced), so that
  // tests can replay a known exchange.
  static Spake2Symmetric WithScalarForTesting(std::string_view password, std::string_view id,
                                              std::string_view scalar);
  ~Spake2Symmetric();

  // The outbound message: the side byte 'S' followed by the 32-byte element.
  std::string Start() const { return "S" + outbound_; }
  // The 32-byte shared key, or an error for a malformed or reflected message.
  Result<std::string> Finish(std::string_view inbound) const;

 private:
  Spake2Symmetric(std::string_view password, std::string_view id, const unsigned char* scalar);

  std::string password_;
  std::string id_;
  std::array<unsigned char, 32> pw_scalar_{};
  std::array<unsigned char, 32> secret_{};
  std::string outbound_;  // the element bytes, without the side byte
};

// The password hashed to a scalar (HKDF "SPAKE2 pw", 48 bytes read
// big-endian, reduced mod the group order), 32 bytes little-endian.
std::string PasswordToScalar(std::string_view password);

}  // namespace wormhole
