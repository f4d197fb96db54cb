// The page's texts are JavaScript strings, which may hold half of a
// surrogate pair: a script's own cuts at a fixed length split an emoji. The
// page's JSON writer escapes such a half, and the JSON reader here refuses
// it, which would make the whole text unreadable.
#pragma once

#include <string>

namespace zarn {

// The JSON text with each lone half of a surrogate pair ("\\ud83d" without
// its partner) written as U+FFFD; everything else is left as it is.
std::string replace_lone_surrogates(const std::string& text);

}  // namespace zarn
