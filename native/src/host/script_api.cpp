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
  return "window.__QUEND__&&window.__QUEND__.__dispatchEvent(" + nlohmann::json(std::string(event)).dump() + "," +
         payload_json + ");";
}

}  // namespace zarn::host
