/*
 * Builds the filters of a file dialog from the accepted MIME types: one combined filter for them,
 * then one that matches every file. Each type is passed on as it came, and those in the small
 * table also add a name pattern and a label. The order matters, as the GTK host preselects the
 * first filter.
 */
#include "host/file_chooser_filters.h"

#include <algorithm>
#include <utility>

namespace zarn::host {
namespace {

struct KnownType {
  const char* mime;
  const char* label;
  const char* extension;
};

// The types the console's file fields accept.
constexpr KnownType kKnownTypes[] = {
    {"application/json", "JSON", "json"},
    {"text/plain", "TXT", "txt"},
};

// "*.json" matching any case: "*.[jJ][sS][oO][nN]".
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    // Only ASCII letters change case; other characters have equal forms and stay bare, so "mp3"
    // gives "*.[mM][pP]3".
    const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const char upper = static_cast<char>(lower >= 'a' && lower <= 'z' ? lower - 'a' + 'A' : lower);
    if (lower == upper) {
      pattern += lower;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

}  // namespace

std::vector<FileFilterSpec> file_chooser_filters(const std::vector<std::string>& accepted_mime_types) {
  if (accepted_mime_types.empty()) return {};
  FileFilterSpec accepted;
  std::string labels;
  for (const std::string& mime : accepted_mime_types) {
    accepted.mime_types.push_back(mime);
    auto known = std::find_if(std::begin(kKnownTypes), std::end(kKnownTypes),
                              [&](const KnownType& type) { return mime == type.mime; });
    // A type outside the table still filters by its MIME type, but adds no pattern or label.
    if (known == std::end(kKnownTypes)) continue;
    accepted.patterns.push_back(any_case_pattern(known->extension));
    // JSON followed by text gives "JSON / TXT".
    labels += labels.empty() ? known->label : std::string(" / ") + known->label;
  }
  accepted.name = (labels.empty() ? std::string("可用文件") : labels + " 文件");
  FileFilterSpec all{"所有文件", {"*"}, {}};
  return {std::move(accepted), std::move(all)};
}

}  // namespace zarn::host
