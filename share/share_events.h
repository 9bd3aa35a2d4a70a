// What sharing tells the page, one call per event. Sharing says what
// happened; the service turns each call into its event and forms its data,
// so nothing here knows how the page receives it.
#pragma once

#include <string>
#include <string_view>

namespace jotwick::share {

// A wormhole-transfer: link as the page is told of it: its code, or why it
// cannot be used.
struct LinkAnnouncement {
  std::string code;
  // A server the link names in place of ours, as host:port ("" for ours or
  // none), and whether the connection to it goes unencrypted.
  std::string via;
  bool plain = false;
  std::string error;  // "share: link: …" for a link that cannot be used; "" else
};

enum class LiveRole { kHost, kGuest };

// Threads: called from the share tasks, the live channels' I/O threads and
// the bridge's workers (a live session stopped by the page), never while a
// lock of sharing's is held.
class ShareEvents {
 public:
  virtual ~ShareEvents() = default;
  // "share:code": a share's code exists.
  virtual void Code(std::string_view code) = 0;
  // "share:done": the peer has the text.
  virtual void Done() = 0;
  // "share:error": why a share or receive failed, as the user reads it.
  virtual void Failed(std::string_view why) = 0;
  // "share:received": a received tab was added, made active and kept.
  virtual void Received(std::string_view id, std::string_view title) = 0;
  // "share:link": a link was read.
  virtual void Link(const LinkAnnouncement& link) = 0;
  // "live:copy": the peer cannot edit together and was sent a copy.
  virtual void LiveCopy() = 0;
  // "live:start": tab `id` is edited together with `peer` (the peer's name
  // for a guest; a host learns it from the peer's hello), split at `eol`
  // (a guest's: the host's line ending; "" for a host).
  virtual void LiveStart(std::string_view id, LiveRole role, std::string_view peer,
                         std::string_view eol) = 0;
  // "live:record": `record`, a record of the peer's for tab `id`, as the
  // JSON text it was checked in.
  virtual void LiveRecord(std::string_view id, std::string_view record) = 0;
  // "live:end": the session of tab `id` ended; `why` is a code the page
  // words ("lost", "too_many_bytes", ...); `id` is empty for a guest whose
  // tab was never made.
  virtual void LiveEnd(std::string_view id, std::string_view why) = 0;
};

}  // namespace jotwick::share
