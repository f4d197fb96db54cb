// The built-in recipe batch: thirty GBK recipe files installed beside the
// program, found and handed to the console as Base64.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command_dispatch.h"

namespace zarn {

inline constexpr int kRecipeBatchSize = 30;
// A recipe is one line of 77 short fields, a few hundred bytes: a file past
// this size is no recipe and is not read into memory on the event loop.
inline constexpr std::uintmax_t kRecipeFileSizeLimit = std::uintmax_t{1} << 20;

// "配方<n>.txt" for each number, same order.
std::vector<std::string> recipe_file_names(const std::vector<int>& numbers);

// resources/recipes and recipes under the resource folder, then the same two
// under the program's folder; a folder that cannot be named adds nothing.
std::vector<std::filesystem::path> recipe_candidate_dirs(const AppPaths& paths);

// The first candidate in which all thirty names are regular files (links followed).
std::optional<std::filesystem::path> find_recipe_batch_dir(const std::vector<std::filesystem::path>& candidates);

// Whole-file read of a recipe file; nothing when the file cannot be read or
// holds more than kRecipeFileSizeLimit bytes.
using FileReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;
std::optional<std::string> read_recipe_file(const std::filesystem::path& path);

// RecipeBatch {files: [{base64, number}], ok: true, source} or the error text.
Outcome read_recipe_batch(const std::vector<std::filesystem::path>& candidates,
                          const FileReader& read_file = read_recipe_file);

std::string base64_encode(const std::string& bytes);

}  // namespace zarn
