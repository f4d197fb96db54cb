/*
 * Covers the naming of downloads, first as text and then on disk. safe_download_name reduces a
 * suggested name to one plain, length-limited file name, and reserve_download_file claims a free
 * name by creating an empty file, adding a number when the name is taken. The disk tests work
 * inside a temporary folder.
 */
#include "download_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

TEST(DownloadFiles, SuggestedNamesBecomePlainFileNames) {
  // Both slash and backslash separate folders, and only the last part is kept, so "dir/" leaves
  // nothing and falls back to "download". Dots and blanks at the ends go, control characters are
  // dropped, and each invalid UTF-8 byte becomes U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"Zarn统一控制台-page-3-配置.json", "Zarn统一控制台-page-3-配置.json"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"a\nb\tc\x7f.csv", "abc.csv"},
      {"  ..hidden.txt.. ", "hidden.txt"},
      {"..", "download"},
      {"", "download"},
      {"dir/", "download"},
      {"bad\xff\xfe.txt", "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
  };
  for (const auto& [suggested, expected] : cases) EXPECT_EQ(safe_download_name(suggested), expected) << suggested;
}

TEST(DownloadFiles, LongNamesAreCutAtACharacterAndKeepTheirExtension) {
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "配";  // 3 bytes each
  std::string name = safe_download_name(long_name + ".csv");
  EXPECT_LE(name.size(), kMaxDownloadNameBytes);
  EXPECT_TRUE(name.ends_with("配.csv")) << name;
  // Without the 4 bytes of ".csv" the rest must be whole 3-byte characters; a remainder would mean
  // one was cut in half.
  EXPECT_EQ((name.size() - 4) % 3, 0u);
}

TEST(DownloadFiles, ReservedFilesNeverReplaceExistingOnes) {
  testing::TempDir temp;
  // Not created by the test, so the first reservation has to make the folder itself.
  fs::path folder = temp / "下载";
  auto first = reserve_download_file(folder, "配置.json");
  auto second = reserve_download_file(folder, "配置.json");
  auto third = reserve_download_file(folder, "配置.json");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*first, folder / "配置.json");
  EXPECT_EQ(*second, folder / "配置 (2).json");
  EXPECT_EQ(*third, folder / "配置 (3).json");
  EXPECT_EQ(fs::file_size(*first), 0u);
  EXPECT_EQ(fs::status(*first).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // a link planted under the wanted name is not followed, only passed over
  std::ofstream(temp / "target") << "keep";
  fs::create_symlink(temp / "target", folder / "data.csv");
  auto beside = reserve_download_file(folder, "data.csv");
  ASSERT_TRUE(beside);
  EXPECT_EQ(*beside, folder / "data (2).csv");
  std::stringstream kept;
  kept << std::ifstream(temp / "target").rdbuf();
  EXPECT_EQ(kept.str(), "keep");
}

TEST(DownloadFiles, AFolderThatCannotBeWrittenReservesNothing) {
  testing::TempDir temp;
  std::ofstream(temp / "file") << "x";
  // A regular file in the middle of the path blocks the folder even for root, whom permission bits
  // would not stop.
  EXPECT_FALSE(reserve_download_file(temp / "file" / "sub", "a.txt"));
}

}  // namespace
}  // namespace zarn
