// The contract the shell offers the service: a sink for named events to the
// page, and the shape of a bridge call's answer. No GTK in sight, so the
// service that implements the calls builds and is tested headless.
#pragma once

#include <string>
#include <string_view>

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
// ("null" for a method without result). Not ok: `error` says why the call
// could not be made (unknown method, bad arguments); the page's promise
// rejects with it.
struct CallResult {
  bool ok = false;
  std::string json;
  std::string error;
};

}  // namespace jotwick::shell
