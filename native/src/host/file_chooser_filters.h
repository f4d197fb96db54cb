// The file types a console window's file chooser offers: the types the page's
// file field accepts first (and chosen), every file after them, so that a
// user picking a JSON configuration sees the JSON files at once.
#pragma once

#include <string>
#include <vector>

namespace zarn::host {

struct FileFilterSpec {
  std::string name;
  std::vector<std::string> patterns;  // file name patterns, case-insensitive
  std::vector<std::string> mime_types;
};

// From the MIME types the field accepts (the chooser request's); nothing
// when it accepts any file.
std::vector<FileFilterSpec> file_chooser_filters(const std::vector<std::string>& accepted_mime_types);

}  // namespace zarn::host
