/*
 * Checks profile ids and slots, builds window labels from them, and turns a checked pair into the
 * label, page and script of a console window. profile_window_context runs both checks before it
 * builds anything, while the label functions take their arguments as given, so a caller that uses
 * them directly has to check first. The white-space functions stand apart from this and share one
 * matcher for the start of a text.
 */
#include "window_identity.h"

#include <array>
#include <exception>
#include <nlohmann/json.hpp>

namespace zarn {

bool is_known_profile_id(std::string_view profile) {
  if (profile == "page-new-home") return true;
  // The size test comes first so that profile[5] is in range: "page-3" passes, "page-6" and
  // "page-10" do not.
  return profile.size() == 6 && profile.substr(0, 5) == "page-" && profile[5] >= '1' && profile[5] <= '5';
}

bool is_valid_slot(std::string_view slot) {
  if (slot.empty() || slot.size() > 48) return false;
  for (char c : slot) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string window_label_for(std::string_view profile, std::string_view slot) {
  // The profile is dropped here, so the slot "main" gives the same label for every profile; the
  // platform labels keep the profile.
  if (slot == "main") return "main";
  return "profile-" + std::string(profile) + "-" + std::string(slot);
}

std::string platform_window_label_for(std::string_view profile, std::string_view slot) {
  return "platform-" + std::string(profile) + "-" + std::string(slot);
}

namespace {

// Byte length of a white-space character at the start of text, or 0.
std::size_t leading_space_length(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Each entry is two or three bytes long in UTF-8, which sets the lengths trailing_space_length
  // has to try.
  static constexpr std::array<std::string_view, 19> wide{
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
      "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
      "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  for (auto w : wide) {
    if (text.starts_with(w)) return w.size();
  }
  return 0;
}

std::size_t trailing_space_length(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(text.back());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::size_t len = 2; len <= 3 && len <= text.size(); ++len) {
    // The match must fill the whole tail: for a text ending in " ab" the three-byte tail yields 1,
    // not 3, and is passed over.
    if (leading_space_length(text.substr(text.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_space_length(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
  return text;
}

bool contains_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Testing at every byte is sound because a UTF-8 continuation byte never equals the first byte
    // of a white-space character.
    if (leading_space_length(text.substr(i)) > 0) return true;
  }
  return false;
}

std::variant<ProfileWindowContext, std::string> profile_window_context(std::string_view profile,
                                                                        std::string_view slot) {
  if (!is_known_profile_id(profile) || !is_valid_slot(slot)) return std::string(kInvalidIdentityMessage);
  std::string context_json;
  try {
    nlohmann::json context = {
        {"processEulaAccepted", true},
        {"profile", std::string(profile)},
        {"secondary", slot != "main"},
        {"slot", std::string(slot)},
    };
    context_json = context.dump();
  } catch (const std::exception& error) {
    return std::string("独立窗口上下文编码失败: ") + error.what();
  }
  // The JSON goes into the script unquoted, as a JavaScript object literal.
  return ProfileWindowContext{
      window_label_for(profile, slot),
      "index.html",
      "globalThis.__ZARN_WINDOW_CONTEXT__=" + context_json + ";",
  };
}

}  // namespace zarn
