/*
 * Holds the checksum, integer byte order and batch-end bytes on which the journal's writing and
 * replay both rest.
 */
#include "store/journal_format.h"

#include <boost/crc.hpp>

namespace jotwick::store {

uint32_t Crc32c(std::string_view data) {
  boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true> crc;
  crc.process_bytes(data.data(), data.size());
  return crc.checksum();
}

namespace journal {

void PutU32(uint32_t v, char* out) {
  // 258 goes out as 02 01 00 00, whatever the host's byte order.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t GetU32(const char* p) {
  uint32_t v = 0;
  // Without the unsigned cast, a byte from 0x80 up could sign-extend over the higher bytes.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

const std::string& BatchEndBytes() {
  // Built once by the same framing as written records, so a search matches them exactly.
  static const std::string kEnd = [] {
    std::string s;
    AppendRecord(Kind::kBatchEnd, &s, [](std::string*) {});
    return s;
  }();
  return kEnd;
}

}  // namespace journal
}  // namespace jotwick::store
