// Text from a page may nest a JSON value thousands deep; the JSON writer and
// a copy of the value recurse once a level, so such text is refused before
// it is parsed.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zarn {

// Whether the JSON text opens more than `limit` arrays or objects inside one
// another (brackets inside strings do not count).
bool nests_deeper_than(const std::string& text, int limit);
// The same for a value that was parsed elsewhere; walks it without recursion.
bool nests_deeper_than(const nlohmann::json& value, int limit);

}  // namespace zarn
