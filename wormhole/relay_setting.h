// The relay setting as the reference clients spell it: a `--relay-url URL`
// option, else the WORMHOLE_RELAY_URL environment variable, else the public
// server. Shared by every program that runs this client, so they all read it
// alike.
#pragma once

#include <string>
#include <vector>

#include "wormhole/error.h"

namespace wormhole {

inline constexpr char kRelayUrlEnv[] = "WORMHOLE_RELAY_URL";

// Removes every `--relay-url URL` and `--relay-url=URL` from `args`, wherever
// it stands (before or after a subcommand; the last one counts), stopping at
// a "--" argument, which is kept. Returns the relay URL that the option, or
// else `env_value` (null or empty: unset), names; "" when neither does, so
// the client's default stands. The URL is checked here, so a bad one is
// reported at start rather than when a transfer begins.
Result<std::string> TakeRelayUrl(std::vector<std::string>* args, const char* env_value);

}  // namespace wormhole
