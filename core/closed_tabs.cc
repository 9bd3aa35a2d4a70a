/*
 * Keeps the closed tabs, newest first, and stores them as one JSON file through a background
 * thread. Save only parks the latest list under mu_ and wakes Writer, which encodes and writes it
 * with the lock released. Close lets a parked list go through its write before it joins the
 * thread, and a Save after that is dropped. Load reads the file on the caller's own thread.
 */
#include "core/closed_tabs.h"

#include <errno.h>

#include <utility>

#include "core/json_read.h"
#include "core/json_write.h"
#include "core/replace_file.h"
#include "core/state_json.h"

namespace jotwick::core {
namespace {

bool ReadEntry(JsonReader& r, std::string* key, ClosedTab* out) {
  if (r.Peek() != JsonReader::Kind::kObject || !r.BeginObject()) return false;
  while (r.NextMember(key)) {
    bool ok = false;
    if (*key == "index") {
      ok = r.ReadInt64(&out->index);
    } else if (*key == "tab") {
      ok = ReadTabObject(r, &out->tab);
    } else {
      // Unknown members are skipped, and an absent one leaves its field as ClosedTab constructs
      // it.
      ok = r.SkipValue();
    }
    if (!ok) return false;
  }
  return !r.failed();
}

bool ReadList(JsonReader& r, std::vector<ClosedTab>* out) {
  if (r.Peek() != JsonReader::Kind::kObject || !r.BeginObject()) return false;
  std::string key;
  while (r.NextMember(&key)) {
    if (key != "closed") {
      if (!r.SkipValue()) return false;
      continue;
    }
    if (r.Peek() != JsonReader::Kind::kArray || !r.BeginArray()) return false;
    // A repeated "closed" member replaces the earlier list instead of adding to it.
    out->clear();
    while (r.NextElement()) {
      out->emplace_back();
      // ReadEntry overwrites key, which is harmless because the outer name is not looked at again.
      if (!ReadEntry(r, &key, &out->back())) return false;
    }
  }
  return !r.failed();
}

}  // namespace

void RememberClosed(ClosedTab closed, std::vector<ClosedTab>* list) {
  list->insert(list->begin(), std::move(closed));
  // The newest entry sits at the front, so cutting the tail forgets the oldest.
  if (list->size() > kClosedTabsKept) list->resize(kClosedTabsKept);
}

std::string EncodeClosedTabs(const std::vector<ClosedTab>& list) {
  std::string out = "{\n  \"closed\": [";
  for (size_t i = 0; i < list.size(); ++i) {
    out += i > 0 ? ",\n    {\n      \"index\": " : "\n    {\n      \"index\": ";
    AppendJsonInt(list[i].index, &out);
    out += ",\n      \"tab\": ";
    AppendTab(list[i].tab, Layout::kIndented, 4, &out);
    out += "\n    }";
  }
  out += list.empty() ? "]\n}" : "\n  ]\n}";
  return out;
}

// Assigns out only after the whole text has parsed with nothing trailing, so a failure leaves it
// as it was.
Status DecodeClosedTabs(std::string_view text, std::vector<ClosedTab>* out) {
  JsonReader r(text);
  std::vector<ClosedTab> list;
  if (!ReadList(r, &list) || !r.AtEnd()) {
    return Status::Error("closed tabs: unparsable at byte " + std::to_string(r.offset()));
  }
  if (list.size() > kClosedTabsKept) list.resize(kClosedTabsKept);
  *out = std::move(list);
  return Status();
}

ClosedTabStore::ClosedTabStore(std::string dir, FileSystem* fs)
    : fs_(fs),
      dir_(std::move(dir)),
      file_(JoinPath(dir_, "closed-tabs.json")),
      tmp_(file_ + ".tmp") {
  // Started in the body, when the mutex, condition variable and paths that Writer uses are already
  // constructed.
  writer_ = std::thread(&ClosedTabStore::Writer, this);
}

ClosedTabStore::~ClosedTabStore() { Close(); }

// An unreadable or unparsable file gives an empty list, and LastError does not report it.
std::vector<ClosedTab> ClosedTabStore::Load() {
  std::string text;
  int err = 0;
  std::vector<ClosedTab> list;
  if (!fs_->ReadFile(file_, &text, &err).ok()) return list;
  if (!DecodeClosedTabs(text, &list).ok()) list.clear();
  return list;
}

void ClosedTabStore::Save(std::vector<ClosedTab> list) {
  std::optional<std::vector<ClosedTab>> replaced;  // destroyed after the lock is released
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return;
    // Each list is the whole list, so one not yet written is simply stale.
    replaced = std::exchange(pending_, std::move(list));
  }
  cv_.notify_one();
}

void ClosedTabStore::Close() {
  {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
  }
  cv_.notify_one();
  // An explicit Close followed by the destructor joins once; a concurrent second caller waits here
  // until the join is done.
  std::call_once(join_once_, [this] {
    if (writer_.joinable()) writer_.join();
  });
}

Status ClosedTabStore::LastError() const {
  std::lock_guard<std::mutex> l(mu_);
  return last_err_;
}

void ClosedTabStore::Writer() {
  for (;;) {
    std::vector<ClosedTab> list;
    {
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait(l, [this] { return pending_.has_value() || closed_; });
      // Tests pending_ rather than closed_, so a list saved just before Close is still written. If
      // B and C are saved while A is being written, the next pass finds only C.
      if (!pending_) return;  // closed, and everything written
      list = std::move(*pending_);
      pending_.reset();
    }
    // Encoded here rather than by the caller: the list may hold large texts,
    // and a bridge call must never wait for that.
    Status st = ReplaceFile(fs_, dir_, file_, tmp_, EncodeClosedTabs(list));
    std::lock_guard<std::mutex> l(mu_);
    // A later successful write clears an earlier error.
    last_err_ = std::move(st);
  }
}

}  // namespace jotwick::core
