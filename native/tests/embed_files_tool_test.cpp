// The build-time embedding tool, run as the build runs it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  // Stays -1 when the pipe cannot be opened or the shell does not exit normally, so it matches
  // neither expected status.
  int status = -1;
  std::string output;  // standard error and output together
};

ToolRun embed(const fs::path& manifest, const fs::path& out) {
  // The quotes keep paths with blanks in one piece, so a path must not contain a single quote
  // itself. popen reads only standard output, hence the redirection.
  std::string command = "'" ZARN_EMBED_TOOL "' '" + manifest.string() + "' '" + out.string() + "' 2>&1";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  int raw = pclose(pipe);
  // pclose returns a wait status, not the exit code: on Linux an exit with 1 arrives as 256.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

TEST(EmbedFilesToolTest, WritesTheSourceAndFailsWhenItCannotBeWritten) {
  testing::TempDir temp;
  std::ofstream(temp / "a.js") << "export {};";
  // Each manifest line is the name to embed, a tab and the file to read.
  std::ofstream(temp / "files.manifest") << "ui/a.js\t" << (temp / "a.js").string() << "\n";

  ToolRun good = embed(temp / "files.manifest", temp / "out.cpp");
  EXPECT_EQ(good.status, 0) << good.output;
  std::stringstream written;
  written << std::ifstream(temp / "out.cpp").rdbuf();
  EXPECT_NE(written.str().find("{\"ui/a.js\", file_0, size_0}"), std::string::npos);

  // The two outputs fail at different points: /dev/full can be opened but refuses the data, the
  // missing folder already prevents opening. Both must end with status 1.
  for (const fs::path& out : {fs::path("/dev/full"), temp / "missing-folder" / "out.cpp"}) {
    ToolRun failed = embed(temp / "files.manifest", out);
    EXPECT_EQ(failed.status, 1) << out;
    EXPECT_NE(failed.output.find("embed_files: cannot write " + out.string()), std::string::npos) << failed.output;
  }
}

}  // namespace
}  // namespace zarn
