#include "service/app.h"

#include <utility>

#include "wormhole/transfer_uri.h"

namespace jotwick::service {

App::App(std::unique_ptr<store::Storage> storage, share::ShareSettings share_settings)
    : workspace_(std::move(storage)), share_(workspace_, events_, std::move(share_settings)) {
  // On the store's writer thread, which holds no lock of ours.
  workspace_.SetWriteStatusListener([this](const Status& st) {
    {
      std::lock_guard<std::mutex> lock(status_mu_);
      write_status_ = st;
    }
    events_.SaveStatus(st);
  });
}

Status App::WriteStatus() const {
  std::lock_guard<std::mutex> lock(status_mu_);
  return write_status_;
}

bool App::PrepareQuit() {
  const Status st = workspace_.MakeDurable();
  if (st.ok()) return true;
  events_.QuitFailed(st);
  return false;
}

void App::Startup(shell::EventSink* sink) {
  events_.SetSink(sink);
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

}  // namespace jotwick::service
