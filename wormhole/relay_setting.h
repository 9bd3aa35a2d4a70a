// The server settings as the reference clients spell them: a `--relay-url
// URL` option, else the WORMHOLE_RELAY_URL environment variable, else the
// public server; and likewise `--transit-helper tcp:HOST:PORT` and
// WORMHOLE_TRANSIT_HELPER for the transit relay. Shared by every program that
// runs this client, so they all read them alike.
#pragma once

#include <string>
#include <vector>

#include "wormhole/error.h"

namespace wormhole {

inline constexpr char kRelayUrlEnv[] = "WORMHOLE_RELAY_URL";
inline constexpr char kTransitHelperEnv[] = "WORMHOLE_TRANSIT_HELPER";

// Removes every `--relay-url URL` and `--relay-url=URL` from `args`, wherever
// it stands (before or after a subcommand; the last one counts), stopping at
// a "--" argument, which is kept. Returns the relay URL that the option, or
// else `env_value` (null or empty: unset), names; "" when neither does, so
// the client's default stands. The URL is checked here, so a bad one is
// reported at start rather than when a transfer begins; the option is taken
// out of `args` whether its value is good or not, so a program that goes on
// without it never reads the value as an argument of its own.
Result<std::string> TakeRelayUrl(std::vector<std::string>* args, const char* env_value);
// The same for `--transit-helper`; the value must have the form tcp:HOST:PORT.
Result<std::string> TakeTransitHelper(std::vector<std::string>* args, const char* env_value);

}  // namespace wormhole
