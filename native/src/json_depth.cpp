/*
 * Measures bracket nesting in raw text with one scan and in a parsed value with an explicit stack,
 * so neither recurses on deep input.
 */
#include "json_depth.h"

#include <utility>
#include <vector>

namespace zarn {

bool nests_deeper_than(const std::string& text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote doesn't end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

bool nests_deeper_than(const nlohmann::json& value, int limit) {
  std::vector<std::pair<const nlohmann::json*, int>> open{{&value, 0}};
  while (!open.empty()) {
    auto [node, depth] = open.back();
    open.pop_back();
    if (!node->is_structured()) continue;
    // With limit 1, [[]] fails here: the inner array is popped with depth 1, and 1 + 1 > 1.
    if (depth + 1 > limit) return true;
    for (const auto& child : *node) open.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace zarn
