// The contract the shell offers the service: a sink for named events to the
// page, and the shape of a bridge call's answer. No GTK in sight, so the
// service that implements the calls builds and is tested headless.
#pragma once

#include <string>
#include <string_view>

#include "base/json_write.h"

namespace jotwick::shell {

// Where the service's events go. The shell implements it and delivers each
// event to every page subscriber of that name on the main thread. Emit may
// be called from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `json` is the event's one data value, already encoded as JSON ("null",
  // a string, an object ...). It reaches the page as data, never as code.
  virtual void Emit(std::string_view name, std::string json) = 0;
};

// The answer to one bridge call. ok: `json` is the result value as JSON
// ("null" for a method without result). Not ok: the page's promise rejects
// with an Error whose message is `error` and whose `code` is `code`: what
// the page decides on ("no_tab", "stale", "io", "refused"), or "bridge"
// when the call could not be made at all (unknown method, bad arguments).
struct CallResult {
  bool ok = false;
  std::string json;
  std::string error;
  std::string code = "bridge";

  // How a refusal travels to the page, which bridge.js reads back:
  // {"code":"…","message":"…"}.
  std::string RejectionJson() const;
};

inline std::string CallResult::RejectionJson() const {
  std::string out = "{\"code\":";
  base::AppendJsonString(code, &out);
  out += ",\"message\":";
  base::AppendJsonString(error, &out);
  out += '}';
  return out;
}

}  // namespace jotwick::shell
