// The bridge surface in one place: every method the page may call, with its
// argument kinds and the form of its answer (bridge_wire.h). The window
// shell and the page-test harness both reach the service only through
// Dispatch.
#pragma once

#include <string_view>
#include <vector>

#include "service/app.h"
#include "shell/bridge.h"

namespace jotwick::service {

// Calls `method` on `app` with the arguments in `args_json`, a JSON array of
// signed integers and strings. ok=true: `json` is the answer (the state in
// its compact JSON form, the workspace without texts for the page's methods,
// a string, {"error":..,"content":..} for OpenFile, "null" for a method
// without result). ok=false: `error` says why and `code` what the page
// decides on: "bridge" when the call was refused before it reached the
// service (unknown method, wrong number or kinds of arguments, an index
// that is not an integer, a text that is not valid UTF-8), else the kind of
// the method's failure ("no_tab", "stale", "io", "refused"); nothing has
// changed either way. Safe to call from any number of threads at once.
shell::CallResult Dispatch(App& app, std::string_view method, std::string_view args_json);

// The names Dispatch answers, in table order.
std::vector<std::string_view> DispatchMethods();

}  // namespace jotwick::service
