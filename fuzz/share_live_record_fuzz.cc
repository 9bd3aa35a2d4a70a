// Whatever a peer sends over a live channel: the record reader must neither
// crash nor hang, and a record it accepts must read back the same from our
// own wire form (every string it keeps is strict UTF-8).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/live_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  jotwick::core::LiveRecord r;
  if (!jotwick::core::DecodeLiveRecord(in, &r)) return 0;
  const std::string once = jotwick::core::EncodeLiveRecord(r);
  jotwick::core::LiveRecord back;
  if (!jotwick::core::DecodeLiveRecord(once, &back)) abort();
  if (jotwick::core::EncodeLiveRecord(back) != once) abort();
  return 0;
}
