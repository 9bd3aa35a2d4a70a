// Any frame the rendezvous server might send: parsing must never crash,
// hang or leak, and a parsed message must survive being used.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wormhole/wire.h"
#include "wormhole/words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto msg = wormhole::ParseServerMessage(frame);
  if (msg.ok()) {
    if (auto* m = std::get_if<wormhole::AllocatedMsg>(&*msg)) {
      if (wormhole::IsDecimal(m->nameplate)) (void)wormhole::MakeCode(m->nameplate, data[0], 0);
    }
  }
  (void)wormhole::NameplateOf(frame);
  return 0;
}
