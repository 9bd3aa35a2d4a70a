#include "wormhole/relay_setting.h"

#include <string_view>

#include "wormhole/rendezvous.h"

namespace wormhole {

Result<std::string> TakeRelayUrl(std::vector<std::string>* args, const char* env_value) {
  constexpr std::string_view kOption = "--relay-url";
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
      if (i + 1 >= args->size()) return Error("--relay-url needs a URL");
      chosen = (*args)[++i];
      given = true;
    } else if (a.substr(0, kOption.size() + 1) == "--relay-url=") {
      chosen = a.substr(kOption.size() + 1);
      given = true;
    } else {
      kept.push_back(std::string(a));
    }
  }
  std::string source = "--relay-url";
  if (!given && env_value != nullptr && *env_value != '\0') {
    chosen = env_value;
    source = kRelayUrlEnv;
  } else if (!given) {
    *args = std::move(kept);
    return std::string();
  }
  auto parsed = ParseRelayUrl(chosen);
  if (!parsed.ok()) return Error(source + ": " + parsed.error().text());
  *args = std::move(kept);
  return chosen;
}

}  // namespace wormhole
