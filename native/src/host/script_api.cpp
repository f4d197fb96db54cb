#include "host/script_api.h"

#include <nlohmann/json.hpp>

namespace zarn::host {

// Generated at build time from script-api.js.
extern const char* const kScriptApiSource;
extern const char* const kSpeechShimSource;

const std::string& script_api_source() {
  static const std::string source = kScriptApiSource;
  return source;
}

const std::string& speech_shim_source() {
  static const std::string source = kSpeechShimSource;
  return source;
}

std::string event_dispatch_script(std::string_view event, const std::string& payload_json) {
  // The payload goes in as a text that the page parses: written as an object
  // literal, a "__proto__" key of page data would set the prototype, and
  // every key below it would read as the payload's own.
  auto text = [](std::string_view value) {
    return nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  return "window.__QUEND__&&window.__QUEND__.__dispatchEvent(" + text(event) + "," + text(payload_json) + ");";
}

}  // namespace zarn::host
