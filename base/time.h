// Points in time with nanosecond resolution and the UTC offset they were
// taken or written with, and their RFC 3339 text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jotwick {

struct Time {
  // 0001-01-01T00:00:00Z, the time a record holds when none was given.
  static constexpr int64_t kZeroUnixSec = -62135596800;

  int64_t unix_sec = kZeroUnixSec;  // seconds since 1970-01-01T00:00:00Z
  int32_t nsec = 0;                 // 0..999'999'999
  int32_t offset_sec = 0;           // zone offset east of UTC, in seconds

  // The local wall-clock time with the local zone's offset at this instant.
  static Time Now();
  static Time FromUnixNano(int64_t ns, int32_t offset_sec);

  bool IsZero() const { return unix_sec == kZeroUnixSec && nsec == 0; }
  int64_t UnixNano() const { return unix_sec * 1'000'000'000 + nsec; }

  // Same instant and same offset: what survives a write and a read.
  friend bool operator==(const Time&, const Time&) = default;
};

// Appends e.g. 2025-03-14T09:26:53.58979+01:00 (fraction trimmed of
// trailing zeros and left out when zero; Z for offset zero).
void AppendRFC3339(const Time& t, std::string* out);
std::string FormatRFC3339(const Time& t);

// Accepts the form AppendRFC3339 writes, with an upper-case T and Z, any
// offset, and a fraction of any length (digits after the ninth dropped).
bool ParseRFC3339(std::string_view text, Time* out);

}  // namespace jotwick
