/*
 * Turns typed addresses into normalised ones and derives a login page from the address a window
 * shows. Both paths parse first and accept http or https with a non-empty host.
 */
#include "login_address.h"

#include "whatwg_url.h"
#include "window_identity.h"

namespace zarn {

namespace {

bool web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

LoginAddress check_login_address(std::string_view profile, std::string_view raw) {
  std::string_view text = trim_white_space(raw);
  // White space inside the text is refused before parsing, because browser-style parsing drops
  // tabs and newlines.
  if (text.empty() || contains_white_space(text)) return {{}, std::string(kInvalidLoginAddressMessage)};
  auto url = parse_web_address(text);
  if (!url) return {{}, std::string(kInvalidLoginAddressMessage)};
  if (!web_scheme(url->scheme) || !url->host || url->host->empty() || !url->username.empty() ||
      !url->password.empty()) {
    return {{}, std::string(kLoginAddressNotAllowedMessage)};
  }
  if (profile == "page-4" && (url->segments.empty() || (url->segments.size() == 1 && url->segments[0].empty()))) {
    url->segments = {"index.html"};
  }
  return {url->serialize(), {}};
}

std::optional<std::string> login_page_url(std::string_view current_address) {
  auto url = parse_web_address(current_address);
  if (!url || !web_scheme(url->scheme) || !url->host || url->host->empty()) return std::nullopt;
  std::string path = url->path();
  // Lower-cased for the comparison alone, so "/Login.HTML" also counts as the login page.
  for (char& c : path) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (path.ends_with("/login.html")) return std::nullopt;
  WebAddress login;
  login.scheme = url->scheme;
  login.host = url->host;
  login.port = url->port;
  login.segments = {"login.html"};
  return login.serialize();
}

}  // namespace zarn
