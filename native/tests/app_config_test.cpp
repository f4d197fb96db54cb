/*
 * Pins the main window's settings and two directives of the content security policy to literal
 * values, so a change to either must be repeated here on purpose.
 */
#include "app_config.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(AppConfigTest, MainWindow) {
  WindowConfig main = main_window_config();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(app_url(main.path), "quend://localhost/index.html?profile=page-new-home&slot=main");
  // rfind with position 0 can match only at the start, which makes this a prefix check; the text
  // after the last separator is left open.
  EXPECT_EQ(main.title.rfind("Zarn策略控制台 v" ZARN_VERSION " · ", 0), 0u);
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1440, 920));
  EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(960, 640));
}

TEST(AppConfigTest, PolicyOpensFetchOnlyToSelfAndHttps) {
  std::string policy(kContentSecurityPolicy);
  auto connect = policy.substr(policy.find("connect-src"));
  connect = connect.substr(0, connect.find(';'));
  EXPECT_EQ(connect, "connect-src 'self' ipc: https:");
  EXPECT_NE(policy.find("default-src 'self' asset: quend:;"), std::string::npos);
}

}  // namespace
}  // namespace zarn
