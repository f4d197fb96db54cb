// The application's web files, compiled into the program, and the rules for
// answering a request of the application scheme from them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarn::host {

struct EmbeddedFile {
  const char* path;  // served path, no leading slash: "ui/app.js"
  const unsigned char* data;
  std::size_t size;
};

// A view of a table sorted by path.
class EmbeddedFileTable {
 public:
  EmbeddedFileTable() = default;
  EmbeddedFileTable(const EmbeddedFile* files, std::size_t count) : files_(files), count_(count) {}
  const EmbeddedFile* find(std::string_view path) const;
  std::size_t size() const { return count_; }

 private:
  const EmbeddedFile* files_ = nullptr;
  std::size_t count_ = 0;
};

// Defined by the generated source of the program being built.
EmbeddedFileTable embedded_web_files();

struct SchemeResponse {
  int status = 404;
  std::string mime_type;
  std::span<const unsigned char> body;
};

// MIME type by file extension (with a charset for text types).
std::string mime_type_for(std::string_view path);

// The served path for a request path, or nothing when the path must not be
// served (a ".." segment, raw or percent-encoded, a backslash, a NUL, broken
// percent-encoding). The empty path and "/" name "index.html".
std::optional<std::string> served_path_for(std::string_view request_path);

// 200 with the file, or 404 (empty body) for unknown or refused paths.
SchemeResponse respond_to_app_request(const EmbeddedFileTable& files, std::string_view request_path);

}  // namespace zarn::host
