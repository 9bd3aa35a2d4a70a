#include "store/replace_file.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <vector>

#include "base/path.h"

namespace jotwick::store {
namespace {

// 64 bits from the kernel's generator; std::random_device (which reads the
// same source) only when getrandom is unavailable.
uint64_t RandomBits() {
  uint64_t v = 0;
  ssize_t n;
  do {
    n = ::getrandom(&v, sizeof v, 0);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof v)) return v;
  std::random_device rd;
  return (static_cast<uint64_t>(rd()) << 32) ^ rd();
}

}  // namespace

std::string TempNameFor(const std::string& target) {
  static const char kHex[] = "0123456789abcdef";
  uint64_t bits = RandomBits();
  std::string name = target + ".jotwick-";
  for (int i = 0; i < 16; ++i, bits >>= 4) name += kHex[bits & 0xf];
  return name + ".tmp";
}

bool IsTempNameOf(std::string_view path, std::string_view target) {
  constexpr std::string_view kMid = ".jotwick-", kEnd = ".tmp";
  if (path.size() != target.size() + kMid.size() + 16 + kEnd.size()) return false;
  if (!path.starts_with(target) || !path.ends_with(kEnd)) return false;
  if (path.substr(target.size(), kMid.size()) != kMid) return false;
  for (char c : path.substr(target.size() + kMid.size(), 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void RemoveLeftOverTemps(FileSystem* fs, const std::string& target) {
  const std::string dir = base::DirName(target);
  std::vector<std::string> names;
  if (!fs->ListDir(dir, &names).ok()) return;
  for (const std::string& n : names) {
    const std::string path = base::JoinPath(dir, n);
    if (IsTempNameOf(path, target)) fs->Remove(path);
  }
}

Status ReplaceFile(FileSystem* fs, const std::string& target, std::string_view data, mode_t mode,
                   const std::function<Status()>& before_rename, ReplaceStep* failed) {
  ReplaceStep ignored;
  ReplaceStep& step = failed ? *failed : ignored;
  step = ReplaceStep::kNone;
  const std::string tmp = TempNameFor(target);
  // The bytes reach the disk before the rename makes them the target's, so
  // a power loss never leaves an empty or torn file under the target's name.
  if (Status st = fs->CreateFileSynced(tmp, data, mode); !st.ok()) {
    step = ReplaceStep::kWrite;
    return st;
  }
  if (before_rename) {
    if (Status st = before_rename(); !st.ok()) {
      fs->Remove(tmp);
      step = ReplaceStep::kBeforeRename;
      return st;
    }
  }
  if (Status st = fs->Rename(tmp, target); !st.ok()) {
    fs->Remove(tmp);
    step = ReplaceStep::kRename;
    return st;
  }
  // The rename is an entry of the folder; until the folder reaches the disk
  // a power loss may bring back the older file.
  if (Status st = fs->SyncDir(base::DirName(target)); !st.ok()) {
    step = ReplaceStep::kSyncDir;
    return st;
  }
  return Status();
}

}  // namespace jotwick::store
