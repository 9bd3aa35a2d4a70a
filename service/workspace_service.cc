#include "service/workspace_service.h"

#include <set>
#include <utility>

#include "core/tab_commands.h"

namespace jotwick::service {

WorkspaceService::WorkspaceService(std::unique_ptr<store::Storage> storage)
    : storage_(std::move(storage)),
      closed_store_(std::make_unique<store::ClosedTabStore>(storage_->Dir(), storage_->fs())),
      settings_store_(std::make_unique<store::SettingsStore>(storage_->Dir(), storage_->fs())) {}

WorkspaceService::~WorkspaceService() = default;

void WorkspaceService::Startup() {
  Result<core::State> loaded = storage_->Load();
  // A file that exists but cannot be read: start with one tab and let the
  // store keep the unreadable file out of harm's way.
  core::State fresh = loaded.ok() ? std::move(loaded).value() : core::DefaultState();
  const std::string& kept = storage_->KeptPath();
  const std::string& kept_journal = storage_->KeptJournalPath();
  std::vector<store::ClosedTab> closed = closed_store_->Load();
  const store::Settings settings = settings_store_->Load();
  bool forget = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (installed_) return;
    state_ = std::move(fresh);
    // Two tabs made in one clock tick (by an older version, or a state file
    // edited by hand) share an id; the later one gets a fresh one.
    std::set<std::string> seen;
    for (core::Tab& t : state_.tabs) {
      if (!seen.insert(t.id).second) {
        t.id = UniqueIdLocked();
        seen.insert(t.id);
      }
    }
    if (!kept.empty()) {
      startup_notice_ = RecoveryNotice(
          "Your previous workspace could not be read, so Jotwick started with a fresh one. "
          "Nothing was deleted: the old file was kept, unchanged, at",
          kept);
    } else if (!kept_journal.empty()) {
      startup_notice_ = RecoveryNotice(
          "Some of your most recent changes could not be read back, so the workspace shows them up to "
          "the last one that could. Nothing was deleted: the record of them was kept, unchanged, at",
          kept_journal);
    }
    closed_ = std::move(closed);
    settings_ = settings;
    installed_ = true;
    forget = forget_at_start_;
  }
  started_cv_.notify_all();
  if (forget) ForgetClosedTabs();
}

WorkspaceService::StartupNotice WorkspaceService::RecoveryNotice(std::string_view message,
                                                                const std::string& kept_path) {
  return {std::string(message), kept_path};
}

std::optional<WorkspaceService::StartupNotice> WorkspaceService::TakeStartupNotice() {
  std::unique_lock<std::mutex> lock = LockStarted();
  return std::exchange(startup_notice_, std::nullopt);
}

void WorkspaceService::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    HandOver();  // also when nothing changed: the file is written once per run
    stopped_ = true;
  }
  started_cv_.notify_all();
  storage_->Close();
  closed_store_->Close();
  settings_store_->Close();
}

Status WorkspaceService::MakeDurable() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!installed_ || stopped_) return Status();
    HandOver();
  }
  // Without the lock: the page's calls go on while the disk works. The
  // closed tabs count too: a tab closed while writes failed lives only there.
  Status st = storage_->Flush();
  Status closed = closed_store_->Flush();
  return st.ok() ? closed : st;
}

bool WorkspaceService::AwaitStarted() {
  std::unique_lock<std::mutex> lock = LockStarted();
  return installed_;
}

std::unique_lock<std::mutex> WorkspaceService::LockStarted() {
  std::unique_lock<std::mutex> lock(mu_);
  started_cv_.wait(lock, [this] { return installed_ || stopped_; });
  return lock;
}

void WorkspaceService::HandOver() {
  if (!installed_ || stopped_) return;
  storage_->Save(state_);  // copies records only; the texts are shared
}

std::string WorkspaceService::UniqueIdLocked() const {
  for (;;) {
    std::string id = core::GenerateId();
    if (core::FindTab(state_, id) < 0) return id;
  }
}

WorkspaceService::FindResult WorkspaceService::FindInTabs(const std::string& query) {
  return search_.Find(query, [&] {
    std::vector<TabSearch::Entry> tabs;
    std::unique_lock<std::mutex> lock = LockStarted();
    tabs.reserve(state_.tabs.size());
    for (const core::Tab& t : state_.tabs) tabs.push_back(TabSearch::Entry{t.id, t.title, t.body});
    return tabs;
  });
}

store::Settings WorkspaceService::GetSettings() {
  std::unique_lock<std::mutex> lock = LockStarted();
  return settings_;
}

store::Settings WorkspaceService::SetEditorZoom(int64_t percent) {
  std::unique_lock<std::mutex> lock = LockStarted();
  const int64_t zoom = store::NearestZoomStep(percent);
  if (!installed_ || stopped_ || zoom == settings_.editor_zoom) return settings_;
  settings_.editor_zoom = zoom;
  settings_store_->Save(settings_);
  return settings_;
}

// ---- For the share service ----

core::Tab WorkspaceService::ActiveTab() {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!installed_ || !state_.ValidIndex(state_.active_index)) return core::Tab();
  return state_.tabs[state_.active_index];
}

std::string WorkspaceService::AddReceivedTab(std::string title, std::string body) {
  std::unique_lock<std::mutex> lock = LockStarted();
  // Without an installed workspace there is nowhere to put the tab.
  if (!installed_ || stopped_) return "";
  core::Tab t = core::MakeTab(UniqueIdLocked(), std::move(title), Now());
  t.body = core::SharedText(std::move(body));
  const int64_t at = core::AppendTab(state_, std::move(t));
  HandOver();
  return state_.tabs[at].id;
}

}  // namespace jotwick::service
