// Reads one JSON request a line and answers one JSON line, for the test
// that compares the login-address rules with Node's URL parser:
//   {"profile": "...", "url": "..."}  ->  {"address": "..."} or {"error": "..."}
//   {"loginPageOf": "..."}            ->  {"address": "..." or null}
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "login_address.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    nlohmann::json request = nlohmann::json::parse(line);
    nlohmann::json answer;
    if (request.contains("loginPageOf")) {
      auto page = zarn::login_page_url(request["loginPageOf"].get<std::string>());
      answer["address"] = page ? nlohmann::json(*page) : nlohmann::json(nullptr);
    } else {
      auto checked = zarn::check_login_address(request["profile"].get<std::string>(), request["url"].get<std::string>());
      if (checked.ok()) {
        answer["address"] = checked.address;
      } else {
        answer["error"] = checked.error;
      }
    }
    std::cout << answer.dump() << "\n";
  }
  return 0;
}
