// Where a file that a page downloads is saved: under a safe name of our own
// in the user's download folder, never at a path the page names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// The page's suggested name reduced to a plain file name: only its last
// path part, without control characters, leading dots or blanks, valid UTF-8
// and at most kMaxDownloadNameBytes long (extension kept); "download" when
// nothing is left.
inline constexpr std::size_t kMaxDownloadNameBytes = 180;
std::string safe_download_name(std::string_view suggested);

// The user's download folder (XDG), else "Downloads" in the home folder.
std::filesystem::path download_folder();

// Creates the folder when needed and reserves a new empty file named `name`
// there, or "stem (2).ext", "stem (3).ext" ... when that name is taken, so no
// existing file is ever overwritten. Nothing when no name could be reserved.
std::optional<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder, const std::string& name);

}  // namespace zarn
