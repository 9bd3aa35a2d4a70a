// Builds the Debian package from this build tree, unpacks it into a
// temporary root as dpkg would install it, and checks what a user gets: the
// binary, a valid .desktop entry naming an icon that is installed, valid
// AppStream metainfo, dependencies on the libraries the binary needs, and a
// binary that starts from its installed place and writes its state file, and
// that was built hardened.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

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
// canaries, glibc's checked variants (__memcpy_chk, __snprintf_chk, ...),
// the standard library's bounds checks (their failure function), and, where
// the compiler has it, control-flow protection: an endbr64 instruction at
// the start of every function. (The ELF note for it needs every object to
// carry it, and Debian's C start-up files do not, so the instructions are
// what can be read back.)
void ExpectCompilerHardening(const std::string& bin, bool fortified, bool cf_protection) {
  const std::string symbols = ReadElf(bin, "--dyn-syms");
  EXPECT_NE(symbols.find("__stack_chk_fail"), std::string::npos) << "no stack protector";
  if (fortified) {
    EXPECT_TRUE(std::regex_search(symbols, std::regex(R"(\b__\w+_chk\b)")))
        << "no fortified function in the binary";
  }
  EXPECT_NE(symbols.find("__glibcxx_assert_fail"), std::string::npos)
      << "the standard library's bounds checks are off (_GLIBCXX_ASSERTIONS)";
  if (cf_protection) {
    const std::string code = ReadFile(bin);
    const std::string endbr64 = "\xF3\x0F\x1E\xFA";
    size_t count = 0;
    for (size_t at = code.find(endbr64); at != std::string::npos; at = code.find(endbr64, at + 4)) ++count;
    // Without the flag only the start-up files bring a few.
    EXPECT_GT(count, code.size() / 10000) << "no control-flow protection: " << count << " endbr64";
  }
}

TEST_F(PackageTest, InstalledBinaryIsPieWithFullRelro) {
  ASSERT_TRUE(HaveTool("readelf")) << "readelf (binutils) is needed";
  ExpectPieWithFullRelro(Installed("bin/jotwick"));
}

TEST_F(PackageTest, InstalledBinaryHasCanariesAndCheckedFunctions) {
  if (!JOTWICK_STACK_PROTECTOR) GTEST_SKIP() << "a sanitizer build keeps its own compile flags";
  ASSERT_TRUE(HaveTool("readelf")) << "readelf (binutils) is needed";
  ExpectCompilerHardening(Installed("bin/jotwick"), JOTWICK_FORTIFY_LEVEL > 0, JOTWICK_CF_PROTECTION);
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
  // x86-64 GCC has -fcf-protection; the release build uses it where it can.
  ExpectCompilerHardening(bin, /*fortified=*/true, JOTWICK_X86_64);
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
