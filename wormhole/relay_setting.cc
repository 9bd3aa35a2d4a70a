/*
 * Pulls one server setting out of a program's argument list, falling back to an environment value,
 * and returns it as checked text. Both public functions run the same scan and differ only in
 * option, variable name and parser. Arguments that aren't the option are gathered in order and
 * replace the caller's list on every return.
 */
#include "wormhole/relay_setting.h"

#include <string_view>

#include "wormhole/rendezvous.h"
#include "wormhole/transit_wire.h"

namespace wormhole {

namespace {

// Takes every `OPTION VALUE` and `OPTION=VALUE` out of `args` (up to a "--"),
// the last counting, else the environment's value, and checks the one
// chosen with `check`; "" when neither names one.
template <typename Check>
Result<std::string> TakeSetting(std::vector<std::string>* args, std::string_view kOption,
                                const char* value_name, const char* env_name,
                                const char* env_value, Check check) {
  std::string chosen;
  bool given = false;
  std::vector<std::string> kept;
  for (size_t i = 0; i < args->size(); ++i) {
    std::string_view a = (*args)[i];
    if (a == "--") {
      kept.insert(kept.end(), args->begin() + static_cast<long>(i), args->end());
      break;
    }
    if (a == kOption) {
      if (i + 1 >= args->size()) {
        *args = std::move(kept);  // the option was last: nothing after it is lost
        return Error(ErrorKind::kInvalid, std::string(kOption) + " needs " + value_name);
      }
      chosen = (*args)[++i];
      given = true;
    } else if (a.substr(0, kOption.size()) == kOption && a.size() > kOption.size() &&
               a[kOption.size()] == '=') {
      // The '=' test keeps a longer name such as `--relay-urls` from matching; for `--relay-url=x`
      // the value starts at index 12.
      chosen = a.substr(kOption.size() + 1);
      given = true;
    } else {
      kept.push_back(std::string(a));
    }
  }
  std::string source(kOption);
  // `--relay-url=` counts as given, so its empty value goes to `check` and the environment is not
  // consulted.
  if (!given && env_value != nullptr && *env_value != '\0') {
    chosen = env_value;
    source = env_name;
  } else if (!given) {
    *args = std::move(kept);
    return std::string();
  }
  *args = std::move(kept);
  // Only the chosen value is checked: a bad one overridden by a later option raises no error.
  auto parsed = check(chosen);
  if (!parsed.ok()) return Error(parsed.error().kind(), source + ": " + parsed.error().text());
  // The parsed form is dropped; callers get the original text.
  return chosen;
}

}  // namespace

Result<std::string> TakeRelayUrl(std::vector<std::string>* args, const char* env_value) {
  return TakeSetting(args, "--relay-url", "a URL", kRelayUrlEnv, env_value,
                     [](const std::string& v) { return ParseRelayUrl(v); });
}

Result<std::string> TakeTransitHelper(std::vector<std::string>* args, const char* env_value) {
  return TakeSetting(args, "--transit-helper", "tcp:HOST:PORT", kTransitHelperEnv, env_value,
                     [](const std::string& v) { return ParseTransitHelper(v); });
}

}  // namespace wormhole
