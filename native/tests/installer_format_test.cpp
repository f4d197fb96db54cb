/*
 * Checks how can_start_here judges files from an open descriptor. A program built with the tests
 * must pass first; then each script in a table is written to the same temporary path and judged
 * through starts_here.
 */
#include "installer_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "temp_dir.h"

namespace zarn {
namespace {

bool starts_here(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  // A failed open is recorded by EXPECT_GE but does not stop the function, so this call can
  // receive -1.
  bool answer = can_start_here(fd);
  if (fd >= 0) close(fd);
  return answer;
}

TEST(InstallerFormatTest, ProgramsOfThisMachineAndScriptsWithTheirInterpreterStartHere) {
  EXPECT_TRUE(starts_here(ZARN_OPEN_DESCRIPTORS_PROBE)) << "a program built here";
  testing::TempDir temp;
  const struct {
    const char* label;
    std::string bytes;
    bool starts;
  } cases[] = {
      {"a shell script", "#!/bin/sh\nexit 0\n", true},
      {"an interpreter with an argument", "#! /bin/sh -e\nexit 0\n", true},
      {"a script of one line without its end", "#!/bin/sh", true},
      {"an interpreter line longer than the kernel reads", "#!/bin/sh" + std::string(300, '/'), false},
      {"an empty file", "", false},
      {"a Windows line end after the interpreter", "#!/bin/sh\r\nexit 0\r\n", false},
      {"an interpreter that is a folder", "#!/tmp\nexit 0\n", false},
  };
  for (const auto& c : cases) {
    const std::string path = (temp / "package").string();
    // The unnamed stream closes at the end of this statement, so the bytes are on file before
    // starts_here opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(starts_here(path), c.starts) << c.label;
  }
}

}  // namespace
}  // namespace zarn
