// A scratch directory per test, removed with everything in it, and a scoped
// change of HOME.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace jotwick::testing {

class TempDir {
 public:
  // Made under the system's temporary directory, named after `stem`.
  explicit TempDir(const std::string& stem = "jotwick-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (stem + ".XXXXXX")).string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    if (path_.empty()) return;
    // A test may have taken its own permissions away somewhere below; give
    // them back first, or the removal stops there.
    Unlock(path_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  static void Unlock(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) Unlock(it->path());
    }
  }

  std::string path_;
};

// Sets the environment variable `name` for one scope and puts the old value
// back (null: unset).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const char* value) {
    if (value) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

// Sets HOME for one scope and puts the old value back (null: unset).
class ScopedHome : public ScopedEnv {
 public:
  explicit ScopedHome(const char* home) : ScopedEnv("HOME", home) {}
};

}  // namespace jotwick::testing
