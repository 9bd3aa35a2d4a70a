#include "gui/app.h"

#include <utility>

#include "core/fileio.h"

namespace jotwick::gui {

App::App(std::unique_ptr<core::Storage> storage, wormhole::Config share_config)
    : storage(std::move(storage)), share_config_(std::move(share_config)) {}

App::~App() = default;

void App::startup(EventSink* sink) {
  ctx.store(sink, std::memory_order_release);
  Result<core::State> loaded = storage->Load();
  core::State fresh;
  if (loaded.ok()) {
    fresh = std::move(loaded).value();
  } else {
    // The file exists but cannot be read: start with one tab and let the
    // store keep the unreadable file out of harm's way.
    fresh.Tabs.push_back(core::NewTab("scratch"));
    fresh.ActiveIndex = 0;
    fresh.Version = 1;
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    if (installed) return;
    state = std::move(fresh);
    installed = true;
  }
  startedCv.notify_all();
}

void App::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (stopped) return;
    handOver();  // also when nothing changed: the file is written once per run
    stopped = true;
  }
  startedCv.notify_all();
  storage->Close();
  // Only now, with the state written, are shares in flight ended: they
  // would end with the process anyway, and the event sink may not outlive
  // this call.
  shareTasks.StopAll();
}

void App::onSecondInstanceLaunch(const std::vector<std::string>& args,
                                 const std::string& /*cwd*/) {
  for (const std::string& a : args) {
    if (wormhole::IsTransferUri(a)) OpenShareLink(a);
  }
}

bool App::awaitStarted() {
  std::unique_lock<std::mutex> lock = lockStarted();
  return installed;
}

std::unique_lock<std::mutex> App::lockStarted() {
  std::unique_lock<std::mutex> lock(mu);
  startedCv.wait(lock, [this] { return installed || stopped; });
  return lock;
}

void App::emit(std::string_view name, std::string json) {
  if (EventSink* sink = context()) sink->Emit(name, std::move(json));
}

void App::handOver() {
  if (!installed || stopped) return;
  storage->Save(state);  // copies records only; the texts are shared
}

int64_t App::findTab(int64_t index, const std::string& id) const {
  if (state.ValidIndex(index) && state.Tabs[index].ID == id) return index;
  int64_t found = -1;
  for (size_t i = 0; i < state.Tabs.size(); ++i) {
    if (state.Tabs[i].ID != id) continue;
    if (found >= 0) return -1;  // two tabs made in one clock tick: refuse to guess
    found = static_cast<int64_t>(i);
  }
  return found;
}

void App::bindLocked(int64_t index, const std::string& path, std::string text, bool dirty) {
  core::Tab& t = state.Tabs[index];
  t.FilePath = path;
  t.FileIsDirty = dirty;
  t.Body = core::SharedText(std::move(text));
  t.UpdatedAt = Time::Now();
  handOver();
}

core::State App::GetState() {
  std::unique_lock<std::mutex> lock = lockStarted();
  return state;
}

void App::SaveTab(int64_t index, std::string body, int64_t cursorLine) {
  std::unique_lock<std::mutex> lock = lockStarted();
  if (!state.ValidIndex(index)) return;
  core::Tab& t = state.Tabs[index];
  // The unsaved mark means "the file on disk differs from this text".
  if (!t.FilePath.empty() && !t.FileIsDirty && t.Body.str() != body) {
    t.FileIsDirty = true;
  }
  t.Body = core::SharedText(std::move(body));
  t.CursorLine = cursorLine;
  t.UpdatedAt = Time::Now();
  handOver();
}

core::State App::NewTab() {
  std::unique_lock<std::mutex> lock = lockStarted();
  if (!installed) return state;
  const int64_t n = static_cast<int64_t>(state.Tabs.size());
  state.Tabs.push_back(core::NewTab("tab " + std::to_string(n + 1)));
  state.ActiveIndex = n;
  handOver();
  return state;
}

core::State App::CloseTab(int64_t index) {
  std::unique_lock<std::mutex> lock = lockStarted();
  if (!state.ValidIndex(index)) return state;
  if (state.Tabs.size() == 1) {
    core::Tab& t = state.Tabs[0];
    t.Body = core::SharedText();
    t.UpdatedAt = Time::Now();
    handOver();
    return state;
  }
  state.Tabs.erase(state.Tabs.begin() + index);
  const int64_t m = static_cast<int64_t>(state.Tabs.size());
  if (index < state.ActiveIndex) {
    --state.ActiveIndex;  // the active tab moved one place left: follow it
  } else if (state.ActiveIndex >= m) {
    state.ActiveIndex = m - 1;
  }
  handOver();
  return state;
}

core::State App::SetActiveTab(int64_t index) {
  std::unique_lock<std::mutex> lock = lockStarted();
  if (!state.ValidIndex(index)) return state;
  state.ActiveIndex = index;
  handOver();
  return state;
}

core::State App::RenameTab(int64_t index, std::string title) {
  std::unique_lock<std::mutex> lock = lockStarted();
  if (!state.ValidIndex(index)) return state;
  core::Tab& t = state.Tabs[index];
  t.Title = title.empty() ? "tab " + std::to_string(index + 1) : std::move(title);
  t.UpdatedAt = Time::Now();
  handOver();
  return state;
}

std::string App::GetStorageDir() { return storage->Dir(); }

std::string App::GetLastError() { return storage->LastError().message(); }

std::string App::GetTabFilePath(int64_t index) {
  std::unique_lock<std::mutex> lock = lockStarted();
  return state.ValidIndex(index) ? state.Tabs[index].FilePath : std::string();
}

OpenFileResult App::OpenFile(std::string path) {
  Result<std::string> r = core::OpenFile(path);
  if (!r.ok()) return {r.status().message(), ""};
  return {"", std::move(r).value()};
}

std::string App::SaveFileAs(int64_t index, std::string path, std::string text) {
  std::string id;
  {
    // The tab's id is taken before the write, so that the binding made after
    // it goes to the same tab even if tabs were closed or moved meanwhile.
    std::unique_lock<std::mutex> lock = lockStarted();
    if (state.ValidIndex(index)) id = state.Tabs[index].ID;
  }
  // The file is written without `mu`: a slow disk must not hold up typing.
  // The binding is recorded inside the target's turn, so that of two saves
  // to one file the tab ends up with the text the file ends up with.
  Status st = core::SaveFile(path, text, [&] {
    if (afterWriteHook) afterWriteHook();
    if (id.empty()) return;  // no tab: the file is written, nothing is bound
    std::lock_guard<std::mutex> lock(mu);
    const int64_t i = findTab(index, id);
    if (i >= 0) bindLocked(i, path, std::move(text));
  });
  return st.message();
}

std::string App::SaveCurrentFile(int64_t index, std::string text) {
  std::string id, path;
  {
    std::unique_lock<std::mutex> lock = lockStarted();
    if (state.ValidIndex(index)) {
      id = state.Tabs[index].ID;
      path = state.Tabs[index].FilePath;
    }
  }
  if (path.empty()) return "no file path set — use Save As first";
  Status st = core::SaveFile(path, text, [&] {
    if (afterWriteHook) afterWriteHook();
    std::lock_guard<std::mutex> lock(mu);
    const int64_t i = findTab(index, id);
    // A tab bound elsewhere meanwhile does not hold this file's text.
    if (i >= 0 && state.Tabs[i].FilePath == path) bindLocked(i, path, std::move(text));
  });
  return st.message();
}

std::string App::BindFile(std::string tabID, std::string path, std::string text) {
  if (path.empty()) return "open: no file path given";
  // The text came through the page, where bytes that are not UTF-8 became
  // U+FFFD. If it no longer matches the file, the tab starts out unsaved, so
  // that an overwrite that would change the file is not presented as a no-op.
  // Read without `mu`, like every file operation.
  Result<std::string> onDisk = core::OpenFile(path);
  const bool dirty = !onDisk.ok() || *onDisk != text;
  std::unique_lock<std::mutex> lock = lockStarted();
  const int64_t i = findTab(-1, tabID);
  if (i < 0) return "open: no tab with id " + core::quoteText(tabID);
  bindLocked(i, path, std::move(text), dirty);
  return "";
}

}  // namespace jotwick::gui
