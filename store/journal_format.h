// The journal's format, the one place both its writer and its reader take it
// from: the frame of a record, the kinds of record and the names of their
// members. What each kind means is in journal.h.
//
// A record is
//   crc32c (4 bytes, little-endian) over the kind and the payload
//   length of the payload (4 bytes, little-endian)
//   kind (1 byte)
//   payload (compact JSON, escaped as the state file escapes texts)
// These bytes are what an earlier or later build reads: none of them may
// change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace jotwick::store {

// Which state file a journal extends.
struct FileIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The CRC-32C of `data` (the Castagnoli polynomial, as in iSCSI and LevelDB).
uint32_t Crc32c(std::string_view data);

namespace journal {

enum class Kind : char {
  kHeader = 'H',    // {"dev","ino","size","mtime"}
  kMeta = 'M',      // a tab object as the state file writes it, body empty
  kWhole = 'W',     // {"id","body"}
  kEdits = 'E',     // {"id","base","length","changes":[[from,to,insert]...]}
  kList = 'L',      // {"ids":[...],"active_index","version"}
  kActive = 'A',    // {"active_index"}
  kBatchEnd = 'C',  // no payload
};

// Whether the writer puts a record of `kind` first (only the header) or
// after the first (any other kind).
constexpr bool WrittenAt(char kind, bool first) {
  switch (static_cast<Kind>(kind)) {
    case Kind::kHeader:
      return first;
    case Kind::kMeta:
    case Kind::kWhole:
    case Kind::kEdits:
    case Kind::kList:
    case Kind::kActive:
    case Kind::kBatchEnd:
      return !first;
  }
  return false;
}

// The crc, the length and the kind.
inline constexpr size_t kFrameBytes = 9;

// The members of the payloads.
namespace key {
inline constexpr std::string_view kDev = "dev";
inline constexpr std::string_view kIno = "ino";
inline constexpr std::string_view kSize = "size";
inline constexpr std::string_view kMtime = "mtime";
inline constexpr std::string_view kId = "id";
inline constexpr std::string_view kBody = "body";
inline constexpr std::string_view kBase = "base";
inline constexpr std::string_view kLength = "length";
inline constexpr std::string_view kChanges = "changes";
inline constexpr std::string_view kIds = "ids";
inline constexpr std::string_view kActiveIndex = "active_index";
inline constexpr std::string_view kVersion = "version";
}  // namespace key

void PutU32(uint32_t v, char* out);
uint32_t GetU32(const char* p);

// Frames what `fill` appends to *out as one record of `kind`. The payload
// is written in place first and the frame filled in after, so that a big
// text is never copied twice.
template <typename Fill>
void AppendRecord(Kind kind, std::string* out, Fill fill) {
  const size_t at = out->size();
  out->append(kFrameBytes, '\0');
  (*out)[at + 8] = static_cast<char>(kind);
  fill(out);
  const size_t length = out->size() - at - kFrameBytes;
  PutU32(Crc32c(std::string_view(*out).substr(at + 8, length + 1)), out->data() + at);
  PutU32(static_cast<uint32_t>(length), out->data() + at + 4);
}

// The bytes of a batch end, a bare 'C' record. They can begin nowhere but
// at a record: its four zero bytes of length cannot come from a payload,
// which is JSON (no raw control bytes) that the writer keeps valid UTF-8.
const std::string& BatchEndBytes();

}  // namespace journal
}  // namespace jotwick::store
