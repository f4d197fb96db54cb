// Window identity: the profile ids, slots and labels that name every window.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace zarn {

inline constexpr std::string_view kInvalidIdentityMessage = "页面配置或窗口标识无效";

// Exactly one of the six profile ids, byte for byte (no trimming, no case folding).
bool is_known_profile_id(std::string_view profile);

// 1 to 48 bytes, each an ASCII letter, digit, '_' or '-'.
bool is_valid_slot(std::string_view slot);

// "main" for the slot "main", otherwise "profile-<profile>-<slot>". Does not validate.
std::string window_label_for(std::string_view profile, std::string_view slot);

// "platform-<profile>-<slot>". Does not validate.
std::string platform_window_label_for(std::string_view profile, std::string_view slot);

// The text without white space at both ends (Unicode white space, UTF-8).
std::string_view trim_white_space(std::string_view text);

// Whether any character of the text is Unicode white space (UTF-8).
bool contains_white_space(std::string_view text);

struct ProfileWindowContext {
  std::string label;
  std::string url;                // relative to the application's origin
  std::string init_script;        // placed into the window before its own scripts
};

// The identity checked and turned into a console window's label, address and
// context script; or the error text.
std::variant<ProfileWindowContext, std::string> profile_window_context(std::string_view profile,
                                                                        std::string_view slot);

}  // namespace zarn
