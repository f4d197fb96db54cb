// Absolute web addresses parsed and serialised the way browsers do (the
// WHATWG URL rules), without a base address: what the login-address checks
// need to agree with the web view that opens the address.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

struct WebAddress {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised; empty for "file:" and some other schemes
  std::optional<int> port;          // absent for the scheme's default port
  bool opaque_path = false;
  std::string opaque;                // the path of an address such as "mailto:x"
  std::vector<std::string> segments; // the path of every other address
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  std::string path() const;      // serialised path
  std::string serialize() const; // the full address
};

// The address, or nothing when the text is not an absolute address.
std::optional<WebAddress> parse_web_address(std::string_view input);

}  // namespace zarn
