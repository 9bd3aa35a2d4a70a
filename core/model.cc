/*
 * Gives each stored text a serial unique in the process and links it to the edits that produced
 * it, so that a caller knowing an older serial can fetch just the changes since. Edited builds
 * that chain and EditsSince walks it back; the rest makes tabs with clock-derived ids and the
 * one-tab default state.
 */
#include "core/model.h"

#include <atomic>

namespace jotwick::core {
namespace {

// How many edits a text keeps behind it.
constexpr int kMaxEditChain = 32;

std::atomic<uint64_t> next_serial{1};

}  // namespace

SharedText::Stored::Stored(std::string t, std::shared_ptr<const TextEdit> e)
    : text(std::move(t)), serial(next_serial.fetch_add(1, std::memory_order_relaxed)), edit(std::move(e)) {}

SharedText SharedText::Edited(std::string text, const SharedText& base, int64_t base_length,
                              std::vector<TextChange> changes, int64_t new_length) {
  if (text.empty()) return SharedText();
  auto e = std::make_shared<TextEdit>();
  e->base_serial = base.serial();
  e->base_length = base_length;
  e->new_length = new_length;
  e->changes = std::move(changes);
  // At the depth limit the new edit starts a fresh chain, so serials before its base become
  // unreachable.
  if (base.p_ && base.p_->edit && base.p_->edit->depth < kMaxEditChain) {
    e->before = base.p_->edit;
    e->depth = e->before->depth + 1;
  }
  SharedText out;
  out.p_ = std::make_shared<const Stored>(std::move(text), std::move(e));
  return out;
}

// For serials 5, 6, 7 and `since` 5, the walk meets 6→7, then 5→6, and returns them oldest first.
// The pointers borrow from the chain `text` holds, so keep it alive while using them.
std::optional<std::vector<const TextEdit*>> EditsSince(const SharedText& text, uint64_t since) {
  std::vector<const TextEdit*> chain;
  if (text.serial() == since) return chain;
  for (const TextEdit* e = text.edit(); e != nullptr; e = e->before.get()) {
    chain.push_back(e);
    if (e->base_serial == since) return std::vector<const TextEdit*>(chain.rbegin(), chain.rend());
  }
  return std::nullopt;
}

std::string FormatId(int64_t unix_nanos) {
  static const char kHex[] = "0123456789abcdef";
  uint64_t v = static_cast<uint64_t>(unix_nanos);
  char buf[16];
  int n = 0;
  // Digits come out lowest first (26 gives a, then 1) and are reversed below; zero still yields
  // one digit.
  do {
    buf[n++] = kHex[v & 0xf];
    v >>= 4;
  } while (v != 0);
  std::string id;
  id.reserve(n);
  while (n > 0) id.push_back(buf[--n]);
  return id;
}

std::string GenerateId() { return FormatId(Time::Now().UnixNano()); }

Tab MakeTab(std::string id, std::string title, Time now) {
  Tab t;
  t.id = std::move(id);
  t.title = std::move(title);
  t.created_at = now;
  t.updated_at = now;
  return t;
}

Tab NewTab(std::string title) {
  const Time now = Time::Now();
  // The id reads the clock again: it may lie just after the creation time.
  return MakeTab(GenerateId(), std::move(title), now);
}

State DefaultState() {
  State s;
  s.tabs.push_back(NewTab("scratch"));
  s.active_index = 0;
  s.version = 1;
  return s;
}

}  // namespace jotwick::core
