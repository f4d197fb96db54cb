// Prints what the execution bridge would place into a platform page, for the
// browser test that evaluates it in Chromium: reads {"payload", "id"} as JSON
// from standard input and writes {"script", "poll", "removal", "deadline"}.
#include <iostream>
#include <iterator>
#include <string>

#include "execution_bridge.h"

int main() {
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const zarn::host::Json request = zarn::host::Json::parse(input);
  const std::string id = request.at("id").get<std::string>();
  const zarn::host::Json& payload = request.at("payload");
  zarn::ScriptText script = zarn::build_execution_script(payload, id);
  std::cout << zarn::host::Json{{"script", script.ok() ? script.text : script.error},
                                {"poll", zarn::build_result_poll_script(id).text},
                                {"removal", zarn::build_result_removal_script(id).text},
                                {"deadline", zarn::execution_deadline_ms(payload)}}
                   .dump();
  return 0;
}
