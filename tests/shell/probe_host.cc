// A test-only host: the real service and shell with the window options of the
// product, plus a probe that runs a script in the loaded page and prints what
// it returns. Also answers one extra bridge method, "EmitForTesting", which
// emits an event from a worker thread, so tests can follow an event to the
// page.
//
// Usage: shell_probe_host SCRIPT_FILE [ARGS...]
// Prints "probe: <JSON result>" and quits, so the stop hook runs as usual.
// Prints "second-instance: <args joined by spaces> | <cwd>" for each later
// launch, whose arguments then go to the service as the product's would.
// ARGS are the product's own (wormhole-transfer: links).
// With PROBE_DROP_FILE set, that file is dropped on the window once the page
// shows its tabs, before SCRIPT_FILE runs. With PROBE_STAY set, it prints
// the result and stays: the test quits it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "service/dispatch.h"
#include "service/program.h"
#include "shell/shell.h"
#include "tests/util/files.h"
#include "tests/util/host_args.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SCRIPT_FILE\n", argv[0]);
    return 2;
  }
  std::string script = jotwick::testing::ReadFile(argv[1]);

  // The product's own arguments (links), with the test environment's relay;
  // its peers are on this host.
  auto program =
      jotwick::service::Program::MakeForTesting(jotwick::testing::TestHostArgs(argv[0], argv + 2, argv + argc));
  if (!program.ok()) {
    std::fprintf(stderr, "probe host: %s\n", program.status().message().c_str());
    return 1;
  }
  jotwick::service::App& app = (*program)->app();
  jotwick::shell::ShellOptions o = (*program)->WindowOptions();
  o.on_second_instance = [&app](std::vector<std::string> args, std::string cwd) {
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    std::printf("second-instance: %s | %s\n", joined.c_str(), cwd.c_str());
    std::fflush(stdout);
    app.OnSecondInstanceLaunch(args, cwd);
  };
  o.on_call = [&app](std::string_view method, std::string_view args) {
    if (method == "EmitForTesting") {
      // args: [name, json]. Every "~" in the JSON becomes the byte 0xFF, a
      // stray byte no page could send, to see what the page receives.
      std::string name, json;
      jotwick::base::JsonReader r(args);
      if (!r.BeginArray() || !r.NextElement() || !r.ReadString(&name) || !r.NextElement() ||
          !r.ReadString(&json) || r.NextElement() || r.failed()) {
        return jotwick::shell::CallResult{false, "", "bad arguments"};
      }
      for (char& c : json) {
        if (c == '~') c = static_cast<char>(0xFF);
      }
      app.events()->Emit(name, json);
      return jotwick::shell::CallResult{true, "null", ""};
    }
    return jotwick::service::Dispatch(app, method, args);
  };

  const char* drop = std::getenv("PROBE_DROP_FILE");
  const bool stay = std::getenv("PROBE_STAY") != nullptr;
  o.on_page_loaded = [script, stay, drop = std::string(drop ? drop : "")](
                         jotwick::shell::LoadedPage& page) {
    auto run = [&page, script, stay] {
      page.RunScript(script, [&page, stay](std::string result) {
        std::printf("probe: %s\n", result.c_str());
        std::fflush(stdout);
        if (!stay) page.Quit();
      });
    };
    if (drop.empty()) return run();
    // The page listens for drops once it has drawn the workspace.
    page.RunScript(R"js(
        const deadline = Date.now() + 30000;
        while (!document.querySelector("#tabbar .tab:not(.tab--new)") && Date.now() < deadline) {
          await new Promise((r) => setTimeout(r, 20));
        }
        return "ready";)js",
                   [&page, drop, run](std::string) {
                     page.DropFilesForTesting({drop});
                     run();
                   });
  };
  jotwick::Status s = jotwick::shell::Run(o);
  if (!s.ok()) {
    std::fprintf(stderr, "probe host: %s\n", s.message().c_str());
    return 1;
  }
  return 0;
}
