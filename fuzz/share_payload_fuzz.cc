// Whatever a peer sends as its text: the payload reader must neither crash
// nor hang, and a payload it accepts must survive our own wire form
// unchanged (the reader's strings are already repaired UTF-8).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/share_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  jotwick::core::SharePayload p;
  if (!jotwick::core::DecodeSharePayload(in, &p)) return 0;
  jotwick::core::SharePayload back;
  if (!jotwick::core::DecodeSharePayload(jotwick::core::EncodeSharePayload(p), &back)) abort();
  if (back.TabTitle != p.TabTitle || back.Body != p.Body || back.SenderLabel != p.SenderLabel ||
      back.Version != p.Version) {
    abort();
  }
  return 0;
}
