// Feeds arbitrary bytes to the state file reader. Whatever it accepts must
// come back equal through write and read, in both layouts, and a second
// write must give the same bytes as the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/state_json.h"

using jotwick::core::DecodeState;
using jotwick::core::EncodeState;
using jotwick::core::Layout;
using jotwick::core::State;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  State first;
  if (!DecodeState(text, &first).ok()) return 0;
  for (Layout layout : {Layout::kIndented, Layout::kCompact}) {
    const std::string written = EncodeState(first, layout);
    State second;
    if (!DecodeState(written, &second).ok()) std::abort();  // we wrote what we cannot read
    if (!(second == first)) std::abort();                    // the write changed the state
    if (EncodeState(second, layout) != written) std::abort();  // not byte-stable
  }
  return 0;
}
