// The rules for the address a platform window opens, and for sending a
// page-4 window back to its login page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn {

inline constexpr std::string_view kInvalidLoginAddressMessage = "登录地址无效";
inline constexpr std::string_view kLoginAddressNotAllowedMessage = "登录地址无效，只允许不含账号密码的 http/https 地址";

// The normalised address, or the error text.
struct LoginAddress {
  std::string address;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Trimmed, parsed like a browser, http or https with a host and without a
// user name or password. For page-4 an empty or "/" path becomes "/index.html".
LoginAddress check_login_address(std::string_view profile, std::string_view raw);

// For a page that asks for a login: the login page "/login.html" on the origin
// of the address the window really shows; nothing when that address is not
// http or https, or already the login page.
std::optional<std::string> login_page_url(std::string_view current_address);

}  // namespace zarn
