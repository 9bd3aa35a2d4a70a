#include "store/closed_tabs.h"

#include <errno.h>

#include <utility>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/path.h"
#include "core/state_json.h"
#include "store/replace_file.h"

namespace jotwick::store {
namespace {

bool ReadEntry(base::JsonReader& r, std::string* key, ClosedTab* out) {
  if (r.Peek() != base::JsonReader::Kind::kObject || !r.BeginObject()) return false;
  while (r.NextMember(key)) {
    bool ok = false;
    if (*key == "index") {
      ok = r.ReadInt64(&out->index);
    } else if (*key == "tab") {
      ok = core::ReadTabObject(r, &out->tab);
    } else {
      ok = r.SkipValue();
    }
    if (!ok) return false;
  }
  return !r.failed();
}

bool ReadList(base::JsonReader& r, std::vector<ClosedTab>* out) {
  if (r.Peek() != base::JsonReader::Kind::kObject || !r.BeginObject()) return false;
  std::string key;
  while (r.NextMember(&key)) {
    if (key != "closed") {
      if (!r.SkipValue()) return false;
      continue;
    }
    if (r.Peek() != base::JsonReader::Kind::kArray || !r.BeginArray()) return false;
    out->clear();
    while (r.NextElement()) {
      out->emplace_back();
      if (!ReadEntry(r, &key, &out->back())) return false;
    }
  }
  return !r.failed();
}

}  // namespace

void RememberClosed(ClosedTab closed, std::vector<ClosedTab>* list) {
  list->insert(list->begin(), std::move(closed));
  if (list->size() > kClosedTabsKept) list->resize(kClosedTabsKept);
}

std::string EncodeClosedTabs(const std::vector<ClosedTab>& list) {
  std::string out = "{\n  \"closed\": [";
  for (size_t i = 0; i < list.size(); ++i) {
    out += i > 0 ? ",\n    {\n      \"index\": " : "\n    {\n      \"index\": ";
    base::AppendJsonInt(list[i].index, &out);
    out += ",\n      \"tab\": ";
    core::AppendTab(list[i].tab, core::Layout::kIndented, 4, &out);
    out += "\n    }";
  }
  out += list.empty() ? "]\n}" : "\n  ]\n}";
  return out;
}

Status DecodeClosedTabs(std::string_view text, std::vector<ClosedTab>* out) {
  base::JsonReader r(text);
  std::vector<ClosedTab> list;
  if (!ReadList(r, &list) || !r.AtEnd()) {
    return Status::Error("closed tabs: unparsable at byte " + std::to_string(r.offset()));
  }
  if (list.size() > kClosedTabsKept) list.resize(kClosedTabsKept);
  *out = std::move(list);
  return Status();
}

ClosedTabStore::ClosedTabStore(std::string dir, FileSystem* fs)
    : fs_(fs), dir_(std::move(dir)), file_(base::JoinPath(dir_, "closed-tabs.json")) {
  LatestValueWriter<Handed>::Hooks hooks;
  hooks.write = [this](Handed&& h) { Write(std::move(h)); };
  writer_ = std::make_unique<LatestValueWriter<Handed>>(std::move(hooks));
}

ClosedTabStore::~ClosedTabStore() { Close(); }

std::vector<ClosedTab> ClosedTabStore::Load() {
  // As for the state file: only the process that loads the list, before its
  // first Save, may take what it finds for a crash's leftovers.
  RemoveLeftOverTemps(fs_, file_);
  std::string text;
  int err = 0;
  std::vector<ClosedTab> list;
  if (!fs_->ReadFile(file_, &text, &err).ok()) return list;
  if (!DecodeClosedTabs(text, &list).ok()) list.clear();
  return list;
}

void ClosedTabStore::Save(std::vector<ClosedTab> list) {
  std::lock_guard<std::mutex> l(mu_);
  writer_->Hand(Handed{erase_asked_, false, std::move(list)});
}

uint64_t ClosedTabStore::Forget() {
  std::lock_guard<std::mutex> l(mu_);
  const uint64_t ticket = ++erase_asked_;
  // Wakes the writer (or replaces a list not written yet); it erases before
  // it writes whatever it takes next.
  if (!writer_->Hand(Handed{ticket, true, {}})) {
    erase_asked_ = erase_done_;  // closed: nobody will erase
    return erase_done_;
  }
  return ticket;
}

Status ClosedTabStore::AwaitForgotten(uint64_t ticket) {
  std::unique_lock<std::mutex> l(mu_);
  erased_cv_.wait(l, [&] { return erase_done_ >= ticket; });
  return erase_err_;
}

void ClosedTabStore::Close() { writer_->Close(); }

Status ClosedTabStore::LastError() const {
  std::lock_guard<std::mutex> l(mu_);
  return last_err_;
}

void ClosedTabStore::SetTakenHookForTesting(std::function<void()> hook) {
  std::lock_guard<std::mutex> l(mu_);
  taken_hook_ = std::move(hook);
}

void ClosedTabStore::Write(Handed&& h) {
  std::function<void()> taken_hook;
  {
    std::lock_guard<std::mutex> l(mu_);
    taken_hook = taken_hook_;
  }
  if (taken_hook) taken_hook();
  uint64_t erase_upto = 0;
  bool stale = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (erase_asked_ > erase_done_) erase_upto = erase_asked_;
    // Taken before a Forget that came after it was handed over.
    stale = h.forgets < erase_asked_;
  }
  std::vector<ClosedTab>& list = h.list;
  // An erase goes first: a list handed over after it is newer.
  if (erase_upto > 0) {
    Status st = Erase();
    {
      std::lock_guard<std::mutex> l(mu_);
      erase_done_ = erase_upto;
      erase_err_ = st;
      last_err_ = std::move(st);
    }
    erased_cv_.notify_all();
  }
  // Nothing to keep: no file at all.
  if (h.forget || stale || (erase_upto > 0 && list.empty())) return;
  // Encoded here rather than by the caller: the list may hold large texts,
  // and a bridge call must never wait for that.
  Status st = ReplaceFile(fs_, file_, EncodeClosedTabs(list), 0600);
  // The list may hold the only copy of a closed tab's text: tried again
  // until it is written, like the workspace (a Forget meanwhile makes it
  // stale, and a newer list takes its place).
  if (!st.ok()) writer_->Retry(std::move(h));
  std::lock_guard<std::mutex> l(mu_);
  last_err_ = std::move(st);
}

Status ClosedTabStore::Flush() {
  if (writer_->Flush()) return Status();
  Status err = LastError();
  return err.ok() ? Status::Error("closed tabs could not be written", Status::Kind::kIo) : err;
}

Status ClosedTabStore::Erase() {
  // The writer is the only one that makes temporary files of the list, and
  // it is here: any there now are a crash's, and hold closed tabs too.
  RemoveLeftOverTemps(fs_, file_);
  struct stat st;
  if (fs_->Stat(file_, /*follow=*/false, &st).ok()) {
    Status removed = fs_->Remove(file_);
    if (!removed.ok()) return Status::Wrap("forget closed tabs", removed);
  }
  // The removal must survive a crash as much as a write would.
  return fs_->SyncDir(dir_);
}

}  // namespace jotwick::store
