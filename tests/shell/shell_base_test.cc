// The toolkit-free parts of the shell: the state-directory lock and the
// table of files the web view may load.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "service/dispatch.h"
#include "shell/instance_lock.h"
#include "shell/page_assets.h"
#include "tests/util/temp_dir.h"

namespace jotwick::shell {
namespace {

using testing::TempDir;

TEST(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstEnds) {
  TempDir dir;
  {
    Result<InstanceLock> first = InstanceLock::Acquire(dir.path());
    ASSERT_TRUE(first.ok()) << first.status().message();
    // flock is per open file, so a second open in this process competes
    // exactly as another process would.
    Result<InstanceLock> second = InstanceLock::Acquire(dir.path());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.status().message(), "jotwick: another instance is using " + dir.path());

    InstanceLock moved = std::move(*first);  // the lock travels with the object
    EXPECT_FALSE(InstanceLock::Acquire(dir.path()).ok());
  }
  EXPECT_TRUE(InstanceLock::Acquire(dir.path()).ok());
}

TEST(InstanceLockTest, MissingDirectoryIsAnError) {
  TempDir dir;
  Result<InstanceLock> lock = InstanceLock::Acquire(dir.path() + "/gone");
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.status().message().rfind("jotwick: instance lock: open ", 0), 0u)
      << lock.status().message();
}

std::string Bytes(GBytes* b) {
  gsize n = 0;
  auto* p = static_cast<const char*>(g_bytes_get_data(b, &n));
  std::string s(p, n);
  g_bytes_unref(b);
  return s;
}

TEST(PageAssetsTest, ServesOnlyPlainPathsOfTheTree) {
  struct Row {
    const char* path;
    bool found;
  };
  const Row rows[] = {
      {"/", true},
      {"/index.html", true},
      {"/logo.png", true},
      {"/_shell/bridge.js", true},
      {"/_shell/runtime.js", true},
      {"/_shell/index.html", false},     // the shell's folder holds its two scripts only
      {"/_shell/../index.html", false},  // no climbing out, even to a real file
      {"/../index.html", false},
      {"/./index.html", false},
      {"//index.html", false},
      {"/index.html/", false},
      {"/%69ndex.html", false},
      {"/index.html\\", false},
      {"", false},
      {"index.html", false},
      {"/no-such-file.txt", false},
  };
  for (const Row& row : rows) {
    GBytes* b = LookupPageAsset(row.path);
    EXPECT_EQ(b != nullptr, row.found) << "path \"" << row.path << "\"";
    if (b) g_bytes_unref(b);
  }
  EXPECT_EQ(Bytes(LookupPageAsset("/")), Bytes(LookupPageAsset("/index.html")));
}

// The page reaches a method only when bridge.js binds its name: the served
// script is the one the build generated, with the dispatch table's names in
// front, and binds exactly those and the shell's own "ChooseFile".
TEST(PageAssetsTest, BridgeScriptBindsEveryServiceMethod) {
  GBytes* b = LookupPageAsset("/_shell/bridge.js");
  ASSERT_NE(b, nullptr);
  std::string script = Bytes(b);
  std::smatch list;
  ASSERT_TRUE(std::regex_search(script, list, std::regex(R"(^const JOTWICK_METHODS = \[([^\]]*)\];)")));
  EXPECT_NE(script.find("for (const name of JOTWICK_METHODS)"), std::string::npos);
  std::set<std::string> bound;
  std::string body = list[1];
  std::regex quoted("\"([A-Za-z]+)\"");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), quoted);
       it != std::sregex_iterator(); ++it) {
    bound.insert((*it)[1]);
  }
  std::set<std::string> served = {"ChooseFile"};
  for (std::string_view m : service::DispatchMethods()) served.insert(std::string(m));
  EXPECT_EQ(bound, served);
}

}  // namespace
}  // namespace jotwick::shell
