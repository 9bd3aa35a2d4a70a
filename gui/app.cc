#include "gui/app.h"

#include <algorithm>
#include <utility>

#include "core/fileio.h"
#include "core/json_write.h"
#include "core/quoting.h"

namespace jotwick::gui {

App::App(std::unique_ptr<core::Storage> storage, wormhole::Config share_config)
    : storage_(std::move(storage)),
      closed_store_(std::make_unique<core::ClosedTabStore>(storage_->Dir(), storage_->fs())),
      share_config_(std::move(share_config)) {}

App::~App() = default;

void App::Startup(shell::EventSink* sink) {
  ctx_.store(sink, std::memory_order_release);
  Result<core::State> loaded = storage_->Load();
  core::State fresh;
  if (loaded.ok()) {
    fresh = std::move(loaded).value();
  } else {
    // The file exists but cannot be read: start with one tab and let the
    // store keep the unreadable file out of harm's way.
    fresh = core::DefaultState();
  }
  const std::string& kept = storage_->KeptPath();
  std::vector<core::ClosedTab> closed = closed_store_->Load();
  bool forget = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (installed_) return;
    state_ = std::move(fresh);
    if (!kept.empty()) startup_notice_ = RecoveryNotice(kept);
    closed_ = std::move(closed);
    installed_ = true;
    forget = forget_at_start_;
  }
  started_cv_.notify_all();
  if (forget) ForgetClosedTabs();
}

std::string App::RecoveryNotice(const std::string& kept_path) {
  std::string out = "{\"message\":";
  core::AppendJsonString(
      "Your previous workspace could not be read, so Jotwick started with a fresh one. "
      "Nothing was deleted: the old file was kept, unchanged, at",
      &out);
  out += ",\"keptPath\":";
  core::AppendJsonString(kept_path, &out);
  out += '}';
  return out;
}

std::string App::TakeStartupNotice() {
  std::unique_lock<std::mutex> lock = LockStarted();
  std::string notice = std::exchange(startup_notice_, std::string());
  return notice.empty() ? "null" : notice;
}

void App::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    HandOver();  // also when nothing changed: the file is written once per run
    stopped_ = true;
  }
  started_cv_.notify_all();
  storage_->Close();
  closed_store_->Close();
  // Only now, with the state written, are shares in flight ended: they
  // would end with the process anyway, and the event sink may not outlive
  // this call.
  share_tasks_.StopAll();
}

void App::OpenArguments(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (wormhole::IsTransferUri(a)) OpenShareLink(a);
    if (a != kForgetClosedTabsArg) continue;
    {
      // Before start-up it waits for the list it is to forget.
      std::lock_guard<std::mutex> lock(mu_);
      if (!installed_) {
        forget_at_start_ = true;
        continue;
      }
    }
    ForgetClosedTabs();
  }
}

void App::OnSecondInstanceLaunch(const std::vector<std::string>& args,
                                 const std::string& /*cwd*/) {
  OpenArguments(args);
}

bool App::AwaitStarted() {
  std::unique_lock<std::mutex> lock = LockStarted();
  return installed_;
}

std::unique_lock<std::mutex> App::LockStarted() {
  std::unique_lock<std::mutex> lock(mu_);
  started_cv_.wait(lock, [this] { return installed_ || stopped_; });
  return lock;
}

void App::Emit(std::string_view name, std::string json) {
  if (shell::EventSink* sink = context()) sink->Emit(name, std::move(json));
}

void App::HandOver() {
  if (!installed_ || stopped_) return;
  storage_->Save(state_);  // copies records only; the texts are shared
}

int64_t App::FindTab(int64_t index, const std::string& id) const {
  if (state_.ValidIndex(index) && state_.tabs[index].id == id) return index;
  int64_t found = -1;
  for (size_t i = 0; i < state_.tabs.size(); ++i) {
    if (state_.tabs[i].id != id) continue;
    if (found >= 0) return -1;  // two tabs made in one clock tick: refuse to guess
    found = static_cast<int64_t>(i);
  }
  return found;
}

void App::BindLocked(int64_t index, const std::string& path, std::string text, bool dirty) {
  core::Tab& t = state_.tabs[index];
  t.file_path = path;
  t.file_is_dirty = dirty;
  t.body = core::SharedText(std::move(text));
  t.updated_at = Now();
  HandOver();
}

core::State App::GetState() {
  std::unique_lock<std::mutex> lock = LockStarted();
  return state_;
}

void App::StoreTextLocked(core::Tab& t, std::string body, int64_t cursor_line) {
  // The unsaved mark means "the file on disk differs from this text".
  if (!t.file_path.empty() && !t.file_is_dirty && t.body.str() != body) {
    t.file_is_dirty = true;
  }
  t.body = core::SharedText(std::move(body));
  t.cursor_line = cursor_line;
  t.updated_at = Now();
  HandOver();
}

void App::SaveTab(int64_t index, std::string body, int64_t cursor_line) {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!state_.ValidIndex(index)) return;
  StoreTextLocked(state_.tabs[index], std::move(body), cursor_line);
}

Status App::SaveTabChanges(int64_t index, int64_t base_length,
                                const std::vector<core::TextChange>& changes,
                                int64_t new_length, int64_t cursor_line) {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!state_.ValidIndex(index)) {
    return Status::Error("save: no tab at index " + std::to_string(index));
  }
  // The changes belong to the tab that is at `index` now; they never go to
  // another one that takes its place meanwhile.
  const std::string id = state_.tabs[index].id;
  // The edited text is built without `mu_`, so that a big tab never holds
  // up the other calls, and stored only if the tab still holds the text it
  // was built from. Should something have replaced that text meanwhile, the
  // second attempt keeps `mu_` throughout, so it cannot be overtaken again.
  for (bool locked_throughout = false;; locked_throughout = true) {
    if (!state_.ValidIndex(index) || state_.tabs[index].id != id) {
      return Status::Error("save: the tab at index " + std::to_string(index) +
                           " was closed or moved");
    }
    const core::SharedText base = state_.tabs[index].body;
    if (!locked_throughout) lock.unlock();
    std::string body;
    Status st = core::ApplyTextChanges(base.str(), base_length, changes, new_length, &body);
    if (!locked_throughout) {
      if (changes_hook_) changes_hook_();
      lock.lock();
    }
    core::Tab* t = state_.ValidIndex(index) ? &state_.tabs[index] : nullptr;
    if (t == nullptr || t->id != id || !t->body.IsSameStoredText(base)) continue;
    if (!st.ok()) return st;
    StoreTextLocked(*t, std::move(body), cursor_line);
    return Status();
  }
}

core::State App::NewTab() {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!installed_) return state_;
  const int64_t n = static_cast<int64_t>(state_.tabs.size());
  state_.tabs.push_back(core::NewTab("tab " + std::to_string(n + 1)));
  state_.active_index = n;
  HandOver();
  return state_;
}

void App::RememberClosedLocked(int64_t index) {
  const core::Tab& t = state_.tabs[index];
  // An empty tab bound to no file would reopen as nothing.
  if (t.body.empty() && t.file_path.empty()) return;
  core::RememberClosed({index, t}, &closed_);
  if (installed_ && !stopped_) closed_store_->Save(closed_);  // texts shared, not copied
}

core::State App::CloseTab(int64_t index) {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!state_.ValidIndex(index)) return state_;
  RememberClosedLocked(index);
  if (state_.tabs.size() == 1) {
    core::Tab& t = state_.tabs[0];
    t.body = core::SharedText();
    t.updated_at = Now();
    HandOver();
    return state_;
  }
  state_.tabs.erase(state_.tabs.begin() + index);
  const int64_t m = static_cast<int64_t>(state_.tabs.size());
  if (index < state_.active_index) {
    --state_.active_index;  // the active tab moved one place left: follow it
  } else if (state_.active_index >= m) {
    state_.active_index = m - 1;
  }
  HandOver();
  return state_;
}

core::State App::SetActiveTab(int64_t index) {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!state_.ValidIndex(index)) return state_;
  state_.active_index = index;
  HandOver();
  return state_;
}

core::State App::RenameTab(int64_t index, std::string title) {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!state_.ValidIndex(index)) return state_;
  core::Tab& t = state_.tabs[index];
  t.title = title.empty() ? "tab " + std::to_string(index + 1) : std::move(title);
  t.updated_at = Now();
  HandOver();
  return state_;
}

core::State App::ReopenClosedTab() {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!installed_ || stopped_ || closed_.empty()) return state_;
  core::ClosedTab c = std::move(closed_.front());
  closed_.erase(closed_.begin());
  const int64_t n = static_cast<int64_t>(state_.tabs.size());
  const int64_t at = std::clamp<int64_t>(c.index, 0, n);
  // Closing the only tab keeps it (emptied) under the same id, and the page
  // names each tab's button after its id: the copy coming back needs another.
  for (const core::Tab& t : state_.tabs) {
    if (t.id == c.tab.id) {
      c.tab.id = core::GenerateId();
      break;
    }
  }
  state_.tabs.insert(state_.tabs.begin() + at, std::move(c.tab));
  state_.active_index = at;
  closed_store_->Save(closed_);
  HandOver();
  return state_;
}

Status App::ForgetClosedTabs() {
  uint64_t ticket;
  {
    std::unique_lock<std::mutex> lock = LockStarted();
    if (!installed_ || stopped_) return Status();
    closed_.clear();
    // Asked under the lock, so that it falls between the closes before it
    // and those after it; waited for without it.
    ticket = closed_store_->Forget();
  }
  return closed_store_->AwaitForgotten(ticket);
}

std::string App::GetStorageDir() { return storage_->Dir(); }

std::string App::GetLastError() { return storage_->LastError().message(); }

std::string App::GetTabFilePath(int64_t index) {
  std::unique_lock<std::mutex> lock = LockStarted();
  return state_.ValidIndex(index) ? state_.tabs[index].file_path : std::string();
}

Result<std::string> App::OpenFile(std::string path) { return core::OpenFile(path); }

Status App::SaveFileAs(int64_t index, std::string path, std::string text) {
  std::string id;
  {
    // The tab's id is taken before the write, so that the binding made after
    // it goes to the same tab even if tabs were closed or moved meanwhile.
    std::unique_lock<std::mutex> lock = LockStarted();
    if (state_.ValidIndex(index)) id = state_.tabs[index].id;
  }
  // The file is written without `mu_`: a slow disk must not hold up typing.
  // The binding is recorded inside the target's turn, so that of two saves
  // to one file the tab ends up with the text the file ends up with.
  Status st = core::SaveFile(path, text, storage_->fs(), [&] {
    if (after_write_hook_) after_write_hook_();
    if (id.empty()) return;  // no tab: the file is written, nothing is bound
    std::lock_guard<std::mutex> lock(mu_);
    const int64_t i = FindTab(index, id);
    if (i >= 0) BindLocked(i, path, std::move(text));
  });
  return st;
}

Status App::SaveCurrentFile(int64_t index, std::string text) {
  std::string id, path;
  {
    std::unique_lock<std::mutex> lock = LockStarted();
    if (state_.ValidIndex(index)) {
      id = state_.tabs[index].id;
      path = state_.tabs[index].file_path;
    }
  }
  if (path.empty()) return Status::Error("no file path set — use Save As first");
  Status st = core::SaveFile(path, text, storage_->fs(), [&] {
    if (after_write_hook_) after_write_hook_();
    std::lock_guard<std::mutex> lock(mu_);
    const int64_t i = FindTab(index, id);
    // A tab bound elsewhere meanwhile does not hold this file's text.
    if (i >= 0 && state_.tabs[i].file_path == path) BindLocked(i, path, std::move(text));
  });
  return st;
}

Status App::BindFile(std::string tab_id, std::string path, std::string text) {
  if (path.empty()) return Status::Error("open: no file path given");
  // The text came through the page, where bytes that are not UTF-8 became
  // U+FFFD. If it no longer matches the file, the tab starts out unsaved, so
  // that an overwrite that would change the file is not presented as a no-op.
  // Read without `mu_`, like every file operation.
  Result<std::string> on_disk = core::OpenFile(path);
  const bool dirty = !on_disk.ok() || *on_disk != text;
  std::unique_lock<std::mutex> lock = LockStarted();
  const int64_t i = FindTab(-1, tab_id);
  if (i < 0) return Status::Error("open: no tab with id " + core::QuoteText(tab_id));
  BindLocked(i, path, std::move(text), dirty);
  return Status();
}

}  // namespace jotwick::gui
