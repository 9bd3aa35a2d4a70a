#include "service/app.h"

#include <utility>

#include "base/json_write.h"
#include "wormhole/transfer_uri.h"

namespace jotwick::service {
namespace {

// How the page hears of the store's writes: "saved", or "not_saved" with
// the reason, which it shows as it comes.
std::string WriteStatusJson(const Status& st) {
  if (st.ok()) return "{\"code\":\"saved\"}";
  std::string out = "{\"code\":\"not_saved\",\"message\":";
  base::AppendJsonString(st.message(), &out);
  out += '}';
  return out;
}

}  // namespace

App::App(std::unique_ptr<store::Storage> storage, share::ShareSettings share_settings)
    : workspace_(std::move(storage)), share_(workspace_, std::move(share_settings)) {
  // On the store's writer thread, which holds no lock of ours.
  workspace_.SetWriteStatusListener([this](const Status& st) {
    {
      std::lock_guard<std::mutex> lock(status_mu_);
      write_status_ = st;
    }
    if (shell::EventSink* sink = events()) sink->Emit("save:status", WriteStatusJson(st));
  });
}

std::string App::SaveStatusJson() const {
  std::lock_guard<std::mutex> lock(status_mu_);
  return WriteStatusJson(write_status_);
}

bool App::PrepareQuit() {
  const Status st = workspace_.MakeDurable();
  if (st.ok()) return true;
  if (shell::EventSink* sink = events()) sink->Emit("quit:failed", WriteStatusJson(st));
  return false;
}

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

}  // namespace jotwick::service
