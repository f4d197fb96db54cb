// The application's configuration: fixed when the program is built, never
// read from disk and never changed while the program runs.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

inline constexpr std::string_view kAppVersion = ZARN_VERSION;
inline constexpr std::string_view kProductName = "Zarn策略控制台";
inline constexpr std::string_view kAppIdentifier = "com.tavix.zarn.unified.desktop";
inline constexpr std::string_view kAppDescription = "Zarn unified offline Mock desktop console";
inline constexpr std::string_view kPackageName = "zarn-unified-desktop-console";
inline constexpr std::string_view kAuthor = "Tavix";
inline constexpr std::string_view kSupportContact = "支持：Tavix";

// The scheme and origin under which the embedded web files are served.
inline constexpr std::string_view kAppScheme = "quend";
inline constexpr std::string_view kAppOrigin = "quend://localhost";

// Content-security policy of every document the application serves. Fetches
// go to the application itself or to https addresses (the back-end service,
// the draw-history sources, the update package); plain http is not opened.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' asset: quend:; connect-src 'self' ipc: https:; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data:";

struct WindowConfig {
  std::string label;
  std::string path;  // relative to the application's origin
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// The one window that opens at start.
WindowConfig main_window_config();

// Full address of a path under the application's origin.
std::string app_url(std::string_view path);

}  // namespace zarn
