// Builds the Debian package from this build tree, unpacks it into a
// temporary root as dpkg would install it, and checks what a user gets: the
// binary, a valid .desktop entry naming an icon that is installed, valid
// AppStream metainfo, dependencies on the libraries the binary needs, and a
// binary that starts from its installed place and writes its state file, and
// that was built hardened.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/state_json.h"
#include "tests/shell/desktop.h"
#include "tests/util/temp_dir.h"

namespace jotwick::package_test {
namespace {

namespace fs = std::filesystem;
using shell_test::Capture;
using shell_test::ChildProcess;
using shell_test::ReadFile;

constexpr char kAppId[] = "io.jotwick.Jotwick";

// Runs `cmd` through the shell; its exit status and its combined output.
int Shell(const std::string& cmd, std::string* out) {
  const std::string wrapped = "(" + cmd + ") 2>&1; echo \"exit=$?\"";
  *out = Capture(wrapped);
  const size_t at = out->rfind("exit=");
  if (at == std::string::npos) return -1;
  const int status = std::atoi(out->c_str() + at + 5);
  out->erase(at);
  return status;
}

bool HaveTool(const std::string& name) {
  std::string out;
  return Shell("command -v " + name, &out) == 0;
}

// One package for all tests: cpack takes a while with a sanitizer build.
class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new testing::TempDir("jotwick-package");
    if (!tmp_->ok()) return;
    dir_ = new std::string(tmp_->path());
    root_ = new std::string(*dir_ + "/root");
    std::string out;
    if (Shell("cd '" + *dir_ + "' && cpack -G DEB --config '" CPACK_CONFIG "' -B '" + *dir_ + "/out'",
            &out) != 0) {
      error_ = new std::string("cpack failed:\n" + out);
      return;
    }
    for (const auto& e : fs::directory_iterator(*dir_ + "/out")) {
      if (e.path().extension() == ".deb") deb_ = new std::string(e.path().string());
    }
    if (!deb_) {
      error_ = new std::string("cpack made no .deb:\n" + out);
      return;
    }
    if (Shell("dpkg-deb -x '" + *deb_ + "' '" + *root_ + "'", &out) != 0) {
      error_ = new std::string("dpkg-deb -x failed:\n" + out);
    }
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
    for (std::string** p : {&dir_, &root_, &deb_, &error_}) {
      delete *p;
      *p = nullptr;
    }
  }
  void SetUp() override {
    ASSERT_NE(dir_, nullptr) << "no temporary directory";
    ASSERT_EQ(error_, nullptr) << *error_;
  }

  static std::string Field(const std::string& name) {
    std::string out;
    EXPECT_EQ(Shell("dpkg-deb -f '" + *deb_ + "' " + name, &out), 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  static std::string Installed(const std::string& rel) { return *root_ + "/usr/" + rel; }

  static testing::TempDir* tmp_;
  static std::string* dir_;
  static std::string* root_;
  static std::string* deb_;
  static std::string* error_;
};

testing::TempDir* PackageTest::tmp_ = nullptr;
std::string* PackageTest::dir_ = nullptr;
std::string* PackageTest::root_ = nullptr;
std::string* PackageTest::deb_ = nullptr;
std::string* PackageTest::error_ = nullptr;

TEST_F(PackageTest, ControlNamesThePackageAndTheLibrariesItNeeds) {
  EXPECT_EQ(Field("Package"), "jotwick");
  const std::string depends = Field("Depends");
  // What dpkg-shlibdeps must have found in the binary; a package without
  // them installs on a clean machine and then cannot start.
  for (const char* lib : {"libgtk-4-1", "libwebkitgtk-6.0-4", "libsodium23", "libglib2.0-0"}) {
    EXPECT_NE(depends.find(lib), std::string::npos) << lib << " missing from: " << depends;
  }
  // Not linked, so no library lookup finds it: without it the share
  // dialog's emoji show as empty boxes on a fresh install.
  EXPECT_NE(depends.find("fonts-noto-color-emoji"), std::string::npos) << depends;
}

TEST_F(PackageTest, InstallsBinaryDesktopEntryIconAndMetainfo) {
  struct stat st {};
  ASSERT_EQ(stat(Installed("bin/jotwick").c_str(), &st), 0) << "no usr/bin/jotwick";
  EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & S_IXOTH)) << "usr/bin/jotwick not executable";

  const std::string desktop = Installed(std::string("share/applications/") + kAppId + ".desktop");
  const std::string entry = ReadFile(desktop);
  ASSERT_FALSE(entry.empty()) << "no desktop entry at " << desktop;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(entry, m, std::regex("\nExec=([^ \n]+)"))) << entry;
  EXPECT_TRUE(fs::exists(Installed("bin/" + m[1].str())))
      << "Exec names " << m[1] << ", which the package does not install";
  ASSERT_TRUE(std::regex_search(entry, m, std::regex("\nIcon=([^\n]+)"))) << entry;
  const std::string icon = m[1];
  const bool icon_installed =
      fs::exists(Installed("share/icons/hicolor/256x256/apps/" + icon + ".png")) ||
      fs::exists(Installed("share/pixmaps/" + icon + ".png"));
  EXPECT_TRUE(icon_installed) << "Icon=" << icon << " is not installed";

  const std::string metainfo = Installed(std::string("share/metainfo/") + kAppId + ".metainfo.xml");
  const std::string info = ReadFile(metainfo);
  ASSERT_FALSE(info.empty()) << "no metainfo at " << metainfo;
  EXPECT_NE(info.find(std::string("<id>") + kAppId + "</id>"), std::string::npos) << info;

  std::string out;
  if (HaveTool("desktop-file-validate")) {
    Shell("desktop-file-validate '" + desktop + "'", &out);
    // Debian 12's validator (0.26) predates the entry format's 1.5 keys and
    // calls SingleMainWindow an unknown key; every other finding counts.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("error:") == std::string::npos) continue;
      EXPECT_NE(line.find("\"SingleMainWindow\""), std::string::npos) << line;
    }
  }
  if (HaveTool("appstreamcli")) {
    EXPECT_EQ(Shell("appstreamcli validate --no-net '" + metainfo + "'", &out), 0) << out;
  }
}

// What readelf `flags` says about the installed binary.
std::string ReadElf(const std::string& bin, const std::string& flags) {
  std::string out;
  EXPECT_EQ(Shell("readelf " + flags + " -W '" + bin + "'", &out), 0) << out;
  return out;
}

// What the linker leaves in every build: a position-independent executable
// whose relocations are resolved at start and then read-only.
void ExpectPieWithFullRelro(const std::string& bin) {
  const std::string header = ReadElf(bin, "-h");
  EXPECT_TRUE(std::regex_search(header, std::regex(R"(Type:\s+DYN)"))) << "not PIE:\n" << header;
  const std::string segments = ReadElf(bin, "-l");
  EXPECT_NE(segments.find("GNU_RELRO"), std::string::npos) << "no RELRO segment:\n" << segments;
  const std::string dynamic = ReadElf(bin, "-d");
  const bool bind_now = std::regex_search(dynamic, std::regex(R"(\(BIND_NOW\))")) ||
                        std::regex_search(dynamic, std::regex(R"(\(FLAGS_1\).*\bNOW\b)"));
  EXPECT_TRUE(bind_now) << "relocations resolved lazily:\n" << dynamic;
}

// What the compiler leaves in an optimised build without sanitizers: stack
// canaries, glibc's checked variants (__memcpy_chk, __snprintf_chk, ...) and
// the standard library's bounds checks (their failure function).
void ExpectCompilerHardening(const std::string& bin, bool fortified) {
  const std::string symbols = ReadElf(bin, "--dyn-syms");
  EXPECT_NE(symbols.find("__stack_chk_fail"), std::string::npos) << "no stack protector";
  if (fortified) {
    EXPECT_TRUE(std::regex_search(symbols, std::regex(R"(\b__\w+_chk\b)")))
        << "no fortified function in the binary";
  }
  EXPECT_NE(symbols.find("__glibcxx_assert_fail"), std::string::npos)
      << "the standard library's bounds checks are off (_GLIBCXX_ASSERTIONS)";
}

bool MarkedForCet(const std::string& notes) {
  std::smatch m;
  if (!std::regex_search(notes, m, std::regex(R"(x86 feature: ([^\n]*))"))) return false;
  return m[1].str().find("IBT") != std::string::npos && m[1].str().find("SHSTK") != std::string::npos;
}

// Our functions that code in other files may call (the binary exports
// every global symbol) and those of them that do not open with the landing
// pad endbr64 an indirect call must reach under IBT.
void CountLandingPads(const std::string& bin, size_t* functions, std::vector<std::string>* unpadded) {
  std::smatch m;
  const std::string sections = ReadElf(bin, "-S");
  ASSERT_TRUE(std::regex_search(sections, m,
                                std::regex(R"(\.text\s+PROGBITS\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+))")))
      << sections;
  const uint64_t addr = std::stoull(m[1], nullptr, 16), offset = std::stoull(m[2], nullptr, 16),
                 size = std::stoull(m[3], nullptr, 16);
  const std::string code = ReadFile(bin);
  std::istringstream lines(ReadElf(bin, "--dyn-syms"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string num, value, sym_size, type, bind, vis, ndx, name;
    if (!(f >> num >> value >> sym_size >> type >> bind >> vis >> ndx >> name) || type != "FUNC") continue;
    if (name.find("7jotwick") == std::string::npos && name.find("8wormhole") == std::string::npos) continue;
    const uint64_t at = std::stoull(value, nullptr, 16);
    if (at < addr || at + 4 > addr + size) continue;
    ++*functions;
    if (code.compare(offset + (at - addr), 4, "\xF3\x0F\x1E\xFA") != 0) unpadded->push_back(name);
  }
}

// Control-flow protection (-fcf-protection=full). The branch half shows in
// the code: every function of ours that may be called from elsewhere opens
// with endbr64. The return half shows only in the objects' property notes,
// which the linker merges into the binary's only when every object it links
// has one; so each object of ours in the build tree `tree` must carry IBT
// and SHSTK, and a binary without the note must owe that to the C
// library's start-up files (Debian 12 builds them without it), not to us.
void ExpectControlFlowProtection(const std::string& bin, const fs::path& tree) {
  size_t functions = 0;
  std::vector<std::string> unpadded;
  CountLandingPads(bin, &functions, &unpadded);
  EXPECT_GT(functions, 100u) << "too few functions of ours read back to tell";
  EXPECT_TRUE(unpadded.empty()) << unpadded.size() << " of " << functions
                                << " functions without endbr64, the first "
                                << (unpadded.empty() ? "" : unpadded[0]);

  size_t objects = 0;
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    const std::string name = e.path().filename().string();
    const bool ours = (name.starts_with("libjotwick") && name.ends_with(".a")) ||
                      (e.path().parent_path().filename() == "jotwick.dir" && name.ends_with(".o"));
    if (!e.is_regular_file() || !ours) continue;
    // An archive's notes come one member at a time, each after "File: ".
    std::string notes = ReadElf(e.path().string(), "-n");
    std::vector<std::string> members;
    for (size_t at = notes.find("File: "); at != std::string::npos;) {
      const size_t next = notes.find("File: ", at + 6);
      members.push_back(notes.substr(at, next - at));
      at = next;
    }
    if (members.empty()) members.push_back("File: " + e.path().string() + "\n" + notes);
    for (const std::string& member : members) {
      ++objects;
      EXPECT_TRUE(MarkedForCet(member)) << "not marked for IBT and SHSTK:\n" << member;
    }
  }
  EXPECT_GT(objects, 10u) << "too few objects of ours found in " << tree;

  if (MarkedForCet(ReadElf(bin, "-n"))) return;
  bool start_up_unmarked = false;
  for (const char* file : {"Scrt1.o", "crti.o", "crtn.o"}) {
    std::string path;
    Shell(std::string("'" JOTWICK_CXX_COMPILER "' -print-file-name=") + file, &path);
    while (!path.empty() && path.back() == '\n') path.pop_back();
    if (!MarkedForCet(ReadElf(path, "-n"))) start_up_unmarked = true;
  }
  EXPECT_TRUE(start_up_unmarked)
      << "the binary has no IBT and SHSTK note, yet every C start-up file has one: some other "
         "input lacks it";
}

TEST_F(PackageTest, InstalledBinaryIsPieWithFullRelro) {
  ASSERT_TRUE(HaveTool("readelf")) << "readelf (binutils) is needed";
  ExpectPieWithFullRelro(Installed("bin/jotwick"));
}

TEST_F(PackageTest, InstalledBinaryHasCanariesAndCheckedFunctions) {
  if (!JOTWICK_STACK_PROTECTOR) GTEST_SKIP() << "a sanitizer build keeps its own compile flags";
  ASSERT_TRUE(HaveTool("readelf")) << "readelf (binutils) is needed";
  ExpectCompilerHardening(Installed("bin/jotwick"), JOTWICK_FORTIFY_LEVEL > 0);
  if (JOTWICK_CF_PROTECTION) ExpectControlFlowProtection(Installed("bin/jotwick"), JOTWICK_BUILD_TREE);
}

// The binary that ships is the release build's. The test command runs the
// sanitizer builds, whose own binary keeps the sanitizers' flags, so it
// builds the release binary too and names it here.
TEST(ShippedBinary, IsHardened) {
  const char* bin = std::getenv("JOTWICK_RELEASE_BINARY");
  if (bin == nullptr || *bin == '\0') GTEST_SKIP() << "JOTWICK_RELEASE_BINARY not set (scripts/test.sh sets it)";
  ASSERT_TRUE(HaveTool("readelf")) << "readelf (binutils) is needed";
  ASSERT_TRUE(fs::exists(bin)) << bin;
  ExpectPieWithFullRelro(bin);
  ExpectCompilerHardening(bin, /*fortified=*/true);
  // x86-64 GCC has -fcf-protection; the release build uses it. Its objects
  // are in the build tree the binary was linked in, <tree>/service/jotwick.
  if (JOTWICK_X86_64) ExpectControlFlowProtection(bin, fs::path(bin).parent_path().parent_path());
}

TEST_F(PackageTest, InstalledBinaryStartsAndWritesItsStateOnQuit) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under scripts/with-test-env.sh";
  const std::string home = *dir_ + "/home";
  fs::create_directories(home);
  shell_test::SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  ChildProcess p({Installed("bin/jotwick")}, shell_test::ProgramEnv(home, bus), *dir_,
                 "installed");
  ASSERT_TRUE(p.started());
  if (shell_test::FindWindow(p.pid(), std::chrono::seconds(45)) == 0) {
    std::string display;
    Shell("xdotool getdisplaygeometry", &display);
    FAIL() << "no window; stderr: " << p.Stderr() << "; display answers: " << display;
  }
  p.Signal(SIGTERM);
  ASSERT_EQ(p.Wait(std::chrono::seconds(30)), 0) << "stderr: " << p.Stderr();
  core::State s;
  const Status st = core::DecodeState(ReadFile(home + "/.config/jotwick/state.json"), &s);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(s.tabs.size(), 1u);
  EXPECT_EQ(s.tabs[0].title, "scratch");
}

}  // namespace
}  // namespace jotwick::package_test
