// Whatever a peer sends as its text: the payload reader must neither crash
// nor hang, and a payload it accepts must survive our own wire form
// unchanged (the reader's strings are already repaired UTF-8).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "share/share_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  jotwick::share::SharePayload p;
  if (!jotwick::share::DecodeSharePayload(in, &p)) return 0;
  jotwick::share::SharePayload back;
  if (!jotwick::share::DecodeSharePayload(jotwick::share::EncodeSharePayload(p), &back)) abort();
  if (back.tab_title != p.tab_title || back.body != p.body || back.sender_label != p.sender_label ||
      back.version != p.version) {
    abort();
  }
  return 0;
}
