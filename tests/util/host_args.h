// The command line a test host runs the product's process set-up with.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace jotwick::testing {

// `argv0` and the product's own arguments [first, last), with the local
// mailbox server and transit relay of the test environment
// (scripts/with-test-env.sh) for shares and receives when it runs them.
inline std::vector<std::string> TestHostArgs(const char* argv0, char** first, char** last) {
  std::vector<std::string> args = {argv0};
  if (const char* mailbox = std::getenv("JOTWICK_TEST_MAILBOX_URL")) {
    args.insert(args.end(), {"--relay-url", mailbox});
  }
  if (const char* relay = std::getenv("JOTWICK_TEST_TRANSIT_RELAY")) {
    args.insert(args.end(), {"--transit-helper", relay});
  }
  args.insert(args.end(), first, last);
  return args;
}

}  // namespace jotwick::testing
