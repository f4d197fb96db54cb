// The script-API global `__QUEND__` placed into the application's own pages.
#pragma once

#include <string>
#include <string_view>

namespace zarn::host {

// Name of the page-to-native message channel with replies.
inline constexpr std::string_view kCommandChannel = "quend";

// The script that defines `__QUEND__` (core.invoke, event.listen).
const std::string& script_api_source();

// Script that hands an event to the page's listeners.
std::string event_dispatch_script(std::string_view event, const std::string& payload_json);

}  // namespace zarn::host
