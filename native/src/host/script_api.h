// The script-API global `__QUEND__` placed into the application's own pages.
#pragma once

#include <string>
#include <string_view>

namespace zarn::host {

// Name of the page-to-native message channel with replies.
inline constexpr std::string_view kCommandChannel = "quend";

// The script that defines `__QUEND__` (core.invoke, event.listen).
const std::string& script_api_source();

// Name of the channel of the page's speech synthesis, and the script that
// puts `speechSynthesis` on it (see speech-shim.js).
inline constexpr std::string_view kSpeechChannel = "zarnSpeech";
const std::string& speech_shim_source();

// Script that hands an event to the page's listeners; the payload travels
// as its JSON text and is parsed in the page.
std::string event_dispatch_script(std::string_view event, const std::string& payload_json);

}  // namespace zarn::host
