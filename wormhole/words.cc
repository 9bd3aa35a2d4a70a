/*
 * Builds wormhole codes from a nameplate and two byte values, and reads the nameplate back out of
 * a typed code without looking the words up.
 */
#include "wormhole/words.h"

#include <sodium.h>

namespace wormhole {

std::string MakeCode(std::string_view nameplate, uint8_t first, uint8_t second) {
  std::string code(nameplate);
  code += '-';
  code += kPgpWords[first].odd;
  code += '-';
  code += kPgpWords[second].even;
  return code;
}

std::string MakeRandomCode(std::string_view nameplate) {
  uint8_t bytes[2];
  randombytes_buf(bytes, sizeof bytes);
  return MakeCode(nameplate, bytes[0], bytes[1]);
}

bool IsDecimal(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<std::string> NameplateOf(std::string_view code) {
  size_t dash = code.find('-');
  // Without a hyphen this takes the whole text, so "7" passes the digit check and fails at the
  // next one; "7-" fails there too.
  std::string_view nameplate = code.substr(0, dash);
  if (!IsDecimal(nameplate)) return Error(ErrorKind::kInvalid, "nameplate is not a number");
  if (dash == std::string_view::npos || dash + 1 == code.size()) {
    return Error(ErrorKind::kInvalid, "code has no words");
  }
  return std::string(nameplate);
}

}  // namespace wormhole
