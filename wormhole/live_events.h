// What a live channel tells its owner, apart from the channel itself, so
// that its connected half (live_core.h) needs nothing of live.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "wormhole/error.h"

namespace wormhole {

struct LiveEvents {
  std::function<void(std::string record)> on_record;
  // The channel ended from the far side or the network: the peer closed
  // it, it went silent for `silence_limit`, or it sent what we refuse.
  // Called once, and never after Close().
  std::function<void(Error why)> on_end;
};

// Tests only: what the channel did, counted.
struct LiveTestCounts {
  uint64_t stream_looks;  // times the records of SendFrom were looked at
  uint64_t heartbeats;    // heartbeats sent
};

}  // namespace wormhole
