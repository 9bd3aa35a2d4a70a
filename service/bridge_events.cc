/*
 * Turns calls from sharing and from the store into named page events. The methods pair a fixed
 * event name with JSON data and pass both to Emit, which forwards them to the sink, if one is set.
 * Events without data send the JSON text null.
 */
#include "service/bridge_events.h"

#include <utility>

#include "base/json_write.h"
#include "service/bridge_wire.h"

namespace jotwick::service {

void BridgeEvents::Emit(std::string_view name, std::string json) {
  // The sink is loaded once, so the null check and the call see the same pointer even if SetSink
  // runs in between.
  if (shell::EventSink* s = sink()) s->Emit(name, std::move(json));
}

// Shares its data form with "quit:failed", so the event name alone tells the two apart.
void BridgeEvents::SaveStatus(const Status& st) { Emit("save:status", WriteStatusJson(st)); }
void BridgeEvents::QuitFailed(const Status& st) { Emit("quit:failed", WriteStatusJson(st)); }

void BridgeEvents::Code(std::string_view code) { Emit("share:code", base::TextJson(code)); }
void BridgeEvents::Done() { Emit("share:done", "null"); }
void BridgeEvents::Failed(std::string_view why) { Emit("share:error", base::TextJson(why)); }
void BridgeEvents::Received(std::string_view id, std::string_view title) {
  Emit("share:received", ReceivedJson(id, title));
}
void BridgeEvents::Link(const share::LinkAnnouncement& link) { Emit("share:link", LinkJson(link)); }

void BridgeEvents::LiveCopy() { Emit("live:copy", "null"); }
void BridgeEvents::LiveStart(std::string_view id, share::LiveRole role, std::string_view peer,
                             std::string_view eol) {
  Emit("live:start", LiveStartJson(id, role, peer, eol));
}
void BridgeEvents::LiveRecord(std::string_view id, std::string_view record) {
  Emit("live:record", LiveRecordJson(id, record));
}
void BridgeEvents::LiveEnd(std::string_view id, std::string_view why) {
  Emit("live:end", LiveEndJson(id, why));
}

}  // namespace jotwick::service
