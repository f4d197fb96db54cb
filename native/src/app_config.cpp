#include "app_config.h"

namespace zarn {

WindowConfig main_window_config() {
  WindowConfig config;
  config.label = "main";
  config.path = "index.html?profile=page-new-home&slot=main";
  config.title = std::string(kProductName) + " v" + std::string(kAppVersion) + " · " + std::string(kSupportContact);
  config.width = 1440;
  config.height = 920;
  config.min_width = 960;
  config.min_height = 640;
  return config;
}

std::string app_url(std::string_view path) {
  std::string url(kAppOrigin);
  url += '/';
  url += path;
  return url;
}

}  // namespace zarn
