#include "gui/app.h"

#include <utility>

#include "wormhole/transfer_uri.h"

namespace jotwick::gui {

App::App(std::unique_ptr<core::Storage> storage, ShareSettings share_settings)
    : workspace_(std::move(storage)), share_(workspace_, std::move(share_settings)) {}

void App::Startup(shell::EventSink* sink) {
  sink_.store(sink, std::memory_order_release);
  share_.SetEventSink(sink);
  workspace_.Startup();
}

void App::Shutdown() {
  workspace_.Shutdown();
  // Only now, with the state written, are shares in flight ended: they
  // would end with the process anyway, and the event sink may not outlive
  // this call.
  share_.StopAll();
}

void App::OpenArguments(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (wormhole::IsTransferUri(a)) share_.OpenLink(a);
    if (a == kForgetClosedTabsArg) workspace_.ForgetClosedTabsWhenStarted();
  }
}

void App::OnSecondInstanceLaunch(const std::vector<std::string>& args, const std::string& /*cwd*/) {
  OpenArguments(args);
}

}  // namespace jotwick::gui
