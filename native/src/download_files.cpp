/*
 * Turns a name suggested by a page into a file reserved on disk. safe_download_name strips it to a
 * plain name, download_folder picks the place, and reserve_download_file creates an empty file
 * there. Reservation uses the name as given, so it has to be cleaned first.
 */
#include "download_files.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zarn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFallbackName = "download";
constexpr int kMaxNameTries = 1000;

// Cuts UTF-8 text to at most `limit` bytes at a character boundary.
std::string cut_utf8(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Steps back over continuation bytes: cutting "a中中" (7 bytes) at 5 would split the second 中, so
  // the cut moves to 4.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool is_blank_or_dot(char c) { return c == ' ' || c == '.'; }

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  gchar* valid = g_utf8_make_valid(suggested.data(), static_cast<gssize>(suggested.size()));
  std::string text(valid);
  g_free(valid);
  // only the last part of anything that looks like a path
  if (auto slash = text.find_last_of("/\\"); slash != std::string::npos) text = text.substr(slash + 1);
  std::string name;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Dropped before the trimming below, so a dot behind a control character is still a leading
    // dot. "../.profile" ends up as "profile".
    if (byte < 0x20 || byte == 0x7F) continue;
    name.push_back(c);
  }
  std::size_t start = 0;
  while (start < name.size() && is_blank_or_dot(name[start])) ++start;
  std::size_t end = name.size();
  while (end > start && (name[end - 1] == ' ' || name[end - 1] == '.')) --end;
  name = name.substr(start, end - start);
  if (name.empty()) return kFallbackName;
  if (name.size() > kMaxDownloadNameBytes) {
    std::size_t dot = name.rfind('.');
    // An ending counts as an extension up to 16 bytes, dot included. A 200-byte name ending in
    // ".json" keeps those 5 bytes and has the rest cut to 175.
    std::string ext = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : std::string();
    name = cut_utf8(name.substr(0, name.size() - ext.size()), kMaxDownloadNameBytes - ext.size()) + ext;
  }
  return name;
}

fs::path download_folder() {
  // GLib owns this string, so it is not freed; it is null when no such folder is configured.
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder && *folder) return fs::path(folder);
  return fs::path(g_get_home_dir()) / "Downloads";
}

std::optional<fs::path> reserve_download_file(const fs::path& folder, const std::string& name) {
  std::error_code error;
  fs::create_directories(folder, error);
  fs::path plain(name);
  std::string stem = plain.stem().string();
  std::string ext = plain.extension().string();
  if (stem.empty()) {  // ".json" alone cannot happen after safe_download_name, but stay safe
    stem = name;
    ext.clear();
  }
  for (int n = 1; n <= kMaxNameTries; ++n) {
    fs::path candidate = folder / (n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    // O_EXCL makes the check and the creation one step, so two downloads cannot get the same name.
    // If "a.txt" exists, "a (2).txt" is tried next.
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      close(fd);
      return candidate;
    }
    // Just a taken name is worth another number; other errors, such as a folder that could not be
    // created, end the search.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zarn
