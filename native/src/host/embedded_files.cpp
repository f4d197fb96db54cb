/*
 * Answers a request path from the table of embedded files. respond_to_app_request has
 * served_path_for decode and check the path, looks the result up by its exact name, and fills in
 * status, type and body only on a hit. A refused path and an unknown one both return the untouched
 * default response, so the caller cannot tell them apart. The body is a view of the table's own
 * bytes, which must outlive the response.
 */
#include "host/embedded_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace zarn::host {

const EmbeddedFile* EmbeddedFileTable::find(std::string_view path) const {
  const EmbeddedFile* end = files_ + count_;
  // The binary search needs the table sorted in string_view order; an entry out of place may not
  // be found. It yields the first path not less than the wanted one, hence the equality check
  // after it. An empty table gives end at once.
  const EmbeddedFile* it = std::lower_bound(
      files_, end, path, [](const EmbeddedFile& f, std::string_view p) { return std::string_view(f.path) < p; });
  if (it == end || std::string_view(it->path) != path) return nullptr;
  return it;
}

std::string mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".wasm", "application/wasm"},
  }};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "v1.2/readme" the dot is at 2 and the
  // slash at 4, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  // The parameter is unsigned char because tolower is undefined for negative char values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [suffix, type] : types) {
    if (ext == suffix) return std::string(type);
  }
  return "application/octet-stream";
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "a%4" has size 3 and its % at 1, so 1 + 2 >= 3 refuses it. "%41"
    // passes and gives 4 * 16 + 1 = 65, "A".
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]);
    int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> served_path_for(std::string_view request_path) {
  // Refuse ".." anywhere, before and after decoding: no served file has it.
  if (request_path.find("..") != std::string_view::npos) return std::nullopt;
  // Decoding runs once: "%252e" becomes the literal text "%2e".
  auto decoded = percent_decode(request_path);
  if (!decoded) return std::nullopt;
  std::string path = std::move(*decoded);
  if (path.find("..") != std::string::npos || path.find('\\') != std::string::npos ||
      path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  // Slashes are stripped after decoding, so "%2F" also ends here. A folder path such as "ui/" is
  // left as it is.
  if (path.empty()) return std::string("index.html");
  return path;
}

SchemeResponse respond_to_app_request(const EmbeddedFileTable& files, std::string_view request_path) {
  SchemeResponse response;
  auto path = served_path_for(request_path);
  if (!path) return response;
  const EmbeddedFile* file = files.find(*path);
  if (file == nullptr) return response;
  response.status = 200;
  response.mime_type = mime_type_for(*path);
  response.body = std::span<const unsigned char>(file->data, file->size);
  return response;
}

}  // namespace zarn::host
