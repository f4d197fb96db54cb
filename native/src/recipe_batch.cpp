/*
 * Finds a folder holding the complete batch and turns its files into one Base64 reply. Candidates
 * are tried in order and the first complete folder is the sole source, so files from two folders
 * are never mixed. The search checks only that the files are there; the reader passed in may still
 * fail on one, and a single failure turns the whole reply into an error.
 */
#include "recipe_batch.h"

#include <cerrno>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zarn {

namespace fs = std::filesystem;

std::vector<std::string> recipe_file_names(const std::vector<int>& numbers) {
  std::vector<std::string> names;
  names.reserve(numbers.size());
  for (int n : numbers) names.push_back("配方" + std::to_string(n) + ".txt");
  return names;
}

namespace {

std::vector<int> all_recipe_numbers() {
  std::vector<int> numbers;
  for (int n = 1; n <= kRecipeBatchSize; ++n) numbers.push_back(n);
  return numbers;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::vector<fs::path> recipe_candidate_dirs(const AppPaths& paths) {
  std::vector<fs::path> candidates;
  for (const auto& base : {paths.resource_dir, paths.exe_dir}) {
    // An empty base would give relative paths, resolved against the current working directory.
    if (!base || base->empty()) continue;
    candidates.push_back(*base / "resources" / "recipes");
    candidates.push_back(*base / "recipes");
  }
  return candidates;
}

std::optional<fs::path> find_recipe_batch_dir(const std::vector<fs::path>& candidates) {
  const auto names = recipe_file_names(all_recipe_numbers());
  for (const auto& dir : candidates) {
    bool complete = true;
    for (const auto& name : names) {
      std::error_code error;
      // With the error code passed in, a folder that is missing or cannot be searched counts as
      // incomplete instead of throwing.
      if (!fs::is_regular_file(dir / fs::u8path(name), error)) {
        complete = false;
        break;
      }
    }
    if (complete) return dir;
  }
  return std::nullopt;
}

std::optional<std::string> read_recipe_file(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat info{};
  // Checked on the open descriptor, so type and size belong to the file being read even if its
  // name is replaced meanwhile.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) <= kRecipeFileSizeLimit) {
    // From here an empty file yields an empty string, which callers can tell from a failed read.
    bytes.emplace();
    bytes->reserve(static_cast<std::size_t>(info.st_size));
    char chunk[64 * 1024];
    while (true) {
      ssize_t got = read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      // A read error, or a file that grew past the limit since fstat.
      if (got < 0 || bytes->size() + static_cast<std::size_t>(got) > kRecipeFileSizeLimit) {
        // Drops what was read so far: a truncated recipe is never returned. Exactly 1,048,576
        // bytes still pass; one more ends here.
        bytes.reset();
        break;
      }
      if (got == 0) break;
      bytes->append(chunk, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  return bytes;
}

std::string base64_encode(const std::string& bytes) {
  if (bytes.empty()) return {};
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text(encoded);
  g_free(encoded);
  return text;
}

Outcome read_recipe_batch(const std::vector<fs::path>& candidates, const FileReader& read_file) {
  auto source = find_recipe_batch_dir(candidates);
  if (!source) {
    std::vector<std::string> shown;
    for (const auto& dir : candidates) shown.push_back(dir.string());
    return Outcome::failure("未找到完整的 30 份内置配方，已检查：" + join(shown, "；"));
  }
  Json files = Json::array();
  std::vector<int> missing;
  for (int n : all_recipe_numbers()) {
    auto bytes = read_file(*source / fs::u8path(recipe_file_names({n}).front()));
    if (!bytes) {
      // The loop goes on so that the error names every unreadable file: failures on 3 and 7 give
      // "配方3.txt、配方7.txt".
      missing.push_back(n);
      continue;
    }
    files.push_back({{"base64", base64_encode(*bytes)}, {"number", n}});
  }
  if (!missing.empty()) {
    return Outcome::failure("未读到以下配方文件：" + join(recipe_file_names(missing), "、") +
                            "。请确认安装目录中的 30 份内置配方完整");
  }
  return Outcome::success({{"files", std::move(files)}, {"ok", true}, {"source", source->string()}});
}

}  // namespace zarn
