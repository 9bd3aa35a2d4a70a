// An App over a real store in a scratch directory, with a file system that
// can hold the store's writer inside a write and fail renames.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/path.h"
#include "core/model.h"
#include "core/state_json.h"
#include "service/app.h"
#include "store/fs.h"
#include "store/replace_file.h"
#include "store/storage.h"
#include "tests/util/files.h"
#include "tests/util/gate.h"
#include "tests/util/temp_dir.h"

namespace jotwick::testing {

// Only the state file's writes are held; the closed-tabs file is written
// by a writer of its own, which must not be mistaken for the store's.
class GateFs : public store::FileSystem {
 public:
  Status CreateFileSynced(const std::string& path, std::string_view data, mode_t mode) override {
    if (store::IsTempNameOf(path, base::DirName(path) + "/state.json")) gate_.Pass();
    return store::FileSystem::CreateFileSynced(path, data, mode);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    if (fail_rename_) return Status::Error("rename " + from + " " + to + ": injected");
    return store::FileSystem::Rename(from, to);
  }

  // Where the state file's writes stop while it is closed.
  Gate& gate() { return gate_; }
  void SetFailRename(bool fail) { fail_rename_ = fail; }

 private:
  Gate gate_;
  std::atomic<bool> fail_rename_{false};
};

// Tabs titled by `titles`, with ids "id-<title>", the first one active.
inline core::State MakeState(std::initializer_list<const char*> titles, int64_t active = 0) {
  core::State s;
  for (const char* t : titles) {
    core::Tab tab;
    tab.id = std::string("id-") + t;
    tab.title = t;
    tab.body = std::string("body of ") + t;
    tab.created_at = Time::FromUnixNano(1'700'000'000'000'000'000, 3600);
    tab.updated_at = tab.created_at;
    s.tabs.push_back(tab);
  }
  s.active_index = active;
  s.version = 1;
  return s;
}

class AppFixture : public ::testing::Test {
 protected:
  std::string StateDir() const { return dir_ / "state"; }
  std::string StateFile() const { return dir_ / "state/state.json"; }

  // Makes the store and the App; with `initial`, the state file holds it.
  void Make(const core::State* initial = nullptr) {
    ::mkdir(StateDir().c_str(), 0755);
    if (initial) WriteFile(StateFile(), core::EncodeState(*initial, core::Layout::kIndented));
    auto st = store::Storage::OpenAt(StateDir(), &fs_);
    ASSERT_TRUE(st.ok()) << st.status().message();
    store_ = st.value().get();
    app_ = std::make_unique<service::App>(std::move(st).value());
  }
  void Start(const core::State& initial) {
    Make(&initial);
    app_->Startup(nullptr);
  }
  void TearDown() override {
    fs_.gate().Open();
    if (app_) app_->Shutdown();
  }

  // The number of snapshots handed to the store while `fn` runs.
  size_t CountHandOvers(const std::function<void()>& fn) {
    const uint64_t before = store_->HandOversForTesting();
    fn();
    return static_cast<size_t>(store_->HandOversForTesting() - before);
  }

  std::vector<std::string> Titles(const core::State& s) {
    std::vector<std::string> out;
    for (const auto& t : s.tabs) out.push_back(t.title);
    return out;
  }

  TempDir dir_;
  GateFs fs_;
  store::Storage* store_ = nullptr;  // owned by app_
  std::unique_ptr<service::App> app_;
};

}  // namespace jotwick::testing
