/*
 * Checks how a batch of thirty recipe files is located, read and returned as Base64 inside a JSON
 * result. Candidate folders are tried in order and the first complete one is used, while
 * incomplete ones are skipped. Reading comes after that choice, so a file that exists but can't be
 * read fails the batch with its name instead of moving on to another folder. The tests build real
 * folders under a temporary root, and one swaps in its own reader to force failures.
 */
#include "recipe_batch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

class RecipeBatchTest : public ::testing::Test {
 protected:
  // A folder holding the given recipe numbers; file n contains "recipe n".
  fs::path make_folder(const std::string& name, int first, int last) {
    fs::path dir = root / name;
    fs::create_directories(dir);
    for (int n = first; n <= last; ++n) {
      // The names contain Chinese characters in UTF-8, hence u8path. No newline is written, so the
      // contents of file 1 are exactly the 8 bytes "recipe 1".
      std::ofstream(dir / fs::u8path(recipe_file_names({n}).front())) << "recipe " << n;
    }
    return dir;
  }

  testing::TempDir temp;
  // Initialised from temp, so it must be declared after it.
  fs::path root = temp.path();
};

TEST_F(RecipeBatchTest, FileNamesHaveNoLeadingZero) {
  EXPECT_EQ(recipe_file_names({1, 5, 30}), (std::vector<std::string>{"配方1.txt", "配方5.txt", "配方30.txt"}));
}

TEST_F(RecipeBatchTest, CandidatesAreTheInstallationFoldersOnly) {
  // Each base that is set gives two folders, resources/recipes before recipes, and the first
  // base's pair comes first. An unset base adds nothing.
  EXPECT_EQ(recipe_candidate_dirs({fs::path("/opt/res"), fs::path("/opt/bin"), std::nullopt}),
            (std::vector<fs::path>{"/opt/res/resources/recipes", "/opt/res/recipes", "/opt/bin/resources/recipes",
                                   "/opt/bin/recipes"}));
  EXPECT_EQ(recipe_candidate_dirs({std::nullopt, fs::path("/opt/bin"), std::nullopt}),
            (std::vector<fs::path>{"/opt/bin/resources/recipes", "/opt/bin/recipes"}));
  EXPECT_TRUE(recipe_candidate_dirs({}).empty());
}

TEST_F(RecipeBatchTest, IncompleteFoldersArePassedOver) {
  fs::path partial = make_folder("partial", 1, 29);
  fs::path directory_entry = make_folder("dir7", 1, 30);
  // The file has to go first, because create_directory can't replace a regular file. The name then
  // exists but is a directory, which must not count as a recipe.
  fs::remove(directory_entry / fs::u8path("配方7.txt"));
  fs::create_directory(directory_entry / fs::u8path("配方7.txt"));
  fs::path zero_padded = make_folder("padded", 1, 30);
  fs::rename(zero_padded / fs::u8path("配方5.txt"), zero_padded / fs::u8path("配方05.txt"));
  fs::path complete = make_folder("complete", 1, 30);

  // The complete folder is last, so the search has to reject all three others to reach it.
  EXPECT_EQ(find_recipe_batch_dir({partial, directory_entry, zero_padded, complete}), complete);
  EXPECT_EQ(find_recipe_batch_dir({partial, directory_entry, zero_padded}), std::nullopt);

  Outcome none = read_recipe_batch({partial, root / "absent"});
  EXPECT_FALSE(none.ok);
  // The error lists every folder that was checked, including one that doesn't exist.
  EXPECT_EQ(none.error, "未找到完整的 30 份内置配方，已检查：" + partial.string() + "；" + (root / "absent").string());
}

TEST_F(RecipeBatchTest, ReadsThirtyFilesInOrderWithSortedKeys) {
  fs::path complete = make_folder("complete", 1, 30);
  std::ofstream(complete / fs::u8path("配方3.txt"), std::ios::trunc);  // empty file: empty Base64
  Outcome batch = read_recipe_batch({root / "absent", complete});
  ASSERT_TRUE(batch.ok) << batch.error;
  const Json& files = batch.value["files"];
  ASSERT_EQ(files.size(), 30u);
  // Eight bytes make three groups, the last one a byte short: 12 characters ending in one "=".
  EXPECT_EQ(files[0].dump(), R"({"base64":"cmVjaXBlIDE=","number":1})");
  EXPECT_EQ(files[2]["base64"], "");
  EXPECT_EQ(files[29]["number"], 30);
  EXPECT_EQ(batch.value["ok"], true);
  EXPECT_EQ(batch.value["source"], complete.string());
  std::vector<std::string> keys;
  for (const auto& item : batch.value.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"files", "ok", "source"}));
}

TEST_F(RecipeBatchTest, UnreadableFilesAreNamed) {
  fs::path complete = make_folder("complete", 1, 30);
  struct Case {
    std::vector<int> unreadable;
    std::string names;
  };
  // With 3 and 12 both failing, reading must go on after the first failure so that the message
  // names both, in number order.
  for (const auto& c : std::vector<Case>{{{12}, "配方12.txt"}, {{3, 12}, "配方3.txt、配方12.txt"}}) {
    auto reader = [&](const fs::path& path) -> std::optional<std::string> {
      for (int n : c.unreadable) {
        if (path.filename() == fs::u8path(recipe_file_names({n}).front())) return std::nullopt;
      }
      return read_recipe_file(path);
    };
    Outcome batch = read_recipe_batch({complete}, reader);
    EXPECT_FALSE(batch.ok);
    EXPECT_EQ(batch.error, "未读到以下配方文件：" + c.names + "。请确认安装目录中的 30 份内置配方完整");
  }
}

TEST_F(RecipeBatchTest, FilesThatOpenButCannotBeReadOrAreTooLargeAreNamed) {
  fs::path complete = make_folder("complete", 1, 30);
  // Opens as a regular file, and every read of it fails.
  fs::path unreadable = complete / fs::u8path("配方3.txt");
  fs::remove(unreadable);
  // This relies on Linux's /proc. The link resolves to a regular file, so the folder still counts
  // as complete and the failure shows up in the read step.
  fs::create_symlink("/proc/self/mem", unreadable);
  // Far larger than any recipe; sparse, so it costs no disk.
  fs::resize_file(complete / fs::u8path("配方12.txt"), std::uintmax_t{8} << 30);
  Outcome batch = read_recipe_batch({complete});
  EXPECT_FALSE(batch.ok);
  EXPECT_EQ(batch.error, "未读到以下配方文件：配方3.txt、配方12.txt。请确认安装目录中的 30 份内置配方完整");

  // The largest file accepted is read whole.
  fs::resize_file(complete / fs::u8path("配方12.txt"), kRecipeFileSizeLimit);
  // The link must be removed before writing, or the stream would follow it to /proc/self/mem
  // instead of creating a plain file.
  fs::remove(unreadable);
  std::ofstream(unreadable) << "recipe 3";
  Outcome read = read_recipe_batch({complete});
  ASSERT_TRUE(read.ok) << read.error;
  // Base64 turns each started group of three bytes into four characters: 8 bytes give (8 + 2) / 3
  // = 3 groups, so 12 characters. Index 11 is recipe 12.
  EXPECT_EQ(read.value["files"][11]["base64"].get<std::string>().size(), (kRecipeFileSizeLimit + 2) / 3 * 4);
}

TEST(Base64Test, StandardAlphabetWithPadding) {
  // The inputs cover the empty string and remainders of one, two and zero bytes. The last has
  // bytes above 0x7f, which would encode wrongly if they were sign-extended, and it yields "/"
  // from the standard alphabet.
  for (const auto& [bytes, text] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe\xfd", "//79"}}) {
    EXPECT_EQ(base64_encode(bytes), text);
  }
}

}  // namespace
}  // namespace zarn
