#include "lone_surrogates.h"

#include <cstddef>
#include <optional>

namespace zarn {

namespace {

// The UTF-16 unit of a "\uXXXX" escape starting at `at`, if there is one.
std::optional<unsigned> unit_escape_at(const std::string& text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    char c = text[i];
    unsigned digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 16;
    if (digit == 16) return std::nullopt;
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace

std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    std::optional<unsigned> unit = unit_escape_at(text, i);
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      out.append(text, i, 2);  // an escape pair: its second character is never the start of another
      i += 2;
      continue;
    }
    std::optional<unsigned> next = *unit <= 0xDBFF ? unit_escape_at(text, i + 6) : std::nullopt;
    if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
      out.append(text, i, 12);
      i += 12;
    } else {
      out += "\\ufffd";
      i += 6;
    }
  }
  return out;
}

}  // namespace zarn
