// Wormhole codes: "<nameplate>-<word>-<word>" with words from the PGP list.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "wormhole/error.h"

namespace wormhole {

// Row i holds the words for byte value i.
struct WordPair {
  const char* even;  // two syllables; used for the second word of a code
  const char* odd;   // three syllables; used for the first word of a code
};
extern const std::array<WordPair, 256> kPgpWords;

// "<nameplate>-<odd word for first>-<even word for second>".
std::string MakeCode(std::string_view nameplate, uint8_t first, uint8_t second);

// Same, with the two bytes drawn from the operating system's secure random source.
std::string MakeRandomCode(std::string_view nameplate);

// True when `s` is a non-empty run of ASCII digits.
bool IsDecimal(std::string_view s);

// The nameplate of a typed code: the text before its first hyphen, which
// must be a decimal number and be followed by at least one more character.
Result<std::string> NameplateOf(std::string_view code);

}  // namespace wormhole
