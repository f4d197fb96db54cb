#include "relaunch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "temp_dir.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr auto kHangGuard = std::chrono::seconds(30);  // only ends a run that would otherwise hang

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
}

// A shell line that leaves an empty file at `mark`.
std::string touch_line(const fs::path& mark) {
  std::string line = ": > '";
  line.append(mark.string());
  line.append("'\n");
  return line;
}

bool wait_for(const fs::path& mark) {
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (!fs::exists(mark)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class RelaunchTest : public ::testing::Test {
 protected:
  RelaunchTest() {
    fs::create_directory(package_dir);
    write_script(installer, touch_line(temp / "verified-ran"));
    write_script(program, touch_line(temp / "relaunched"));
    verified_fd = open(installer.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  ~RelaunchTest() override {
    if (verified_fd >= 0) close(verified_fd);
  }

  // Another script renamed over the installer's name after it was checked.
  void replace_installer() {
    const fs::path other = package_dir / "other";
    write_script(other, touch_line(temp / "replacement-ran"));
    fs::rename(other, installer);
  }

  RelaunchPlan plan(int installer_fd) const {
    return RelaunchPlan{installer.string(), program.string(), package_dir.string(), 0, installer_fd};
  }

  testing::TempDir temp;
  fs::path package_dir = temp / "package";
  fs::path installer = package_dir / "installer";
  fs::path program = temp / "program.sh";
  int verified_fd = -1;
};

// The installer starts from the descriptor that was verified: whatever
// stands at its name by then is never run.
TEST_F(RelaunchTest, TheVerifiedInstallerRunsEvenWhenItsNameWasTakenOver) {
  ASSERT_GE(verified_fd, 0);
  replace_installer();
  ASSERT_EQ(start_installer_with_relaunch(plan(verified_fd)), 0);

  ASSERT_TRUE(wait_for(temp / "relaunched")) << "the program comes back after the installer";
  EXPECT_TRUE(fs::exists(temp / "verified-ran"));
  EXPECT_FALSE(fs::exists(temp / "replacement-ran"));
  EXPECT_FALSE(fs::exists(package_dir)) << "the waiter removes the package after the installer";
}

// A compiled installer needs no descriptor of its own file, and the program
// that comes back needs none of the waiter's: both start with the standard
// three only.
TEST_F(RelaunchTest, NeitherTheInstallerNorTheProgramInheritsADescriptor) {
  close(verified_fd);
  fs::remove(installer);
  fs::remove(program);
  fs::copy_file(ZARN_OPEN_DESCRIPTORS_PROBE, installer);
  fs::copy_file(ZARN_OPEN_DESCRIPTORS_PROBE, program);
  verified_fd = open(installer.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ASSERT_GE(verified_fd, 0);
  const fs::path installer_fds = installer.string() + ".fds";
  const fs::path program_fds = program.string() + ".fds";

  ASSERT_EQ(start_installer_with_relaunch(plan(verified_fd)), 0);
  ASSERT_TRUE(wait_for(program_fds)) << "the program comes back after the installer";
  std::ifstream installer_seen(installer_fds);
  ASSERT_TRUE(installer_seen) << "the installer ran";
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(installer_seen), {}), "");
  std::ifstream program_seen(program_fds);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(program_seen), {}), "");
}

TEST_F(RelaunchTest, NoInstallerStartsWithoutItsVerifiedDescriptor) {
  EXPECT_EQ(start_installer_with_relaunch(plan(-1)), EBADF);
  EXPECT_TRUE(fs::exists(installer)) << "nothing took the package over";
}

}  // namespace
}  // namespace zarn
