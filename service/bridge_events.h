// The page's events: what sharing and the store's writes tell the service,
// turned into the named events with their data (bridge_wire.h) and handed
// to the shell's sink.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "base/status.h"
#include "share/share_events.h"
#include "shell/bridge.h"

namespace jotwick::service {

// Threads: any. `sink_` is set by the service's start hook; events told
// before it, or with none, are dropped.
class BridgeEvents final : public share::ShareEvents {
 public:
  void SetSink(shell::EventSink* sink) { sink_.store(sink, std::memory_order_release); }
  shell::EventSink* sink() const { return sink_.load(std::memory_order_acquire); }

  // "save:status": writing the workspace started failing, or works again.
  void SaveStatus(const Status& st);
  // "quit:failed": a quit's write failed, and the window stays.
  void QuitFailed(const Status& st);

  void Code(std::string_view code) override;
  void Done() override;
  void Failed(std::string_view why) override;
  void Received(std::string_view id, std::string_view title) override;
  void Link(const share::LinkAnnouncement& link) override;
  void LiveCopy() override;
  void LiveStart(std::string_view id, share::LiveRole role, std::string_view peer,
                 std::string_view eol) override;
  void LiveRecord(std::string_view id, std::string_view record) override;
  void LiveEnd(std::string_view id, std::string_view why) override;

 private:
  void Emit(std::string_view name, std::string json);

  std::atomic<shell::EventSink*> sink_{nullptr};
};

}  // namespace jotwick::service
