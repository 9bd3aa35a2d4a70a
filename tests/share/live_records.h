// Live records written out by hand, as a peer could send them: for tests of
// what the decoder and the service accept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jotwick::testing {

// An "updates" record of one edit whose change set's sections are `changes`
// (JSON text, without the brackets).
inline std::string UpdatesRecord(int64_t from, const std::string& changes) {
  return R"({"t":"updates","from":)" + std::to_string(from) + R"(,"updates":[{"clientID":"a","changes":[)" +
         changes + "]}]}";
}

// `n` copies of `piece`, joined by commas.
inline std::string Repeated(const std::string& piece, size_t n) {
  std::string s;
  s.reserve(n * (piece.size() + 1));
  for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + piece;
  return s;
}

}  // namespace jotwick::testing
