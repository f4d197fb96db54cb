#include "startup.h"

#include <gtest/gtest.h>

#include "fake_host.h"

namespace zarn {
namespace {

TEST(StartupTest, SecondInstanceRaisesMainOnly) {
  testing::FakeHost host;
  host.add_window("profile-page-2-account-2");
  host.add_window("platform-page-1-main");
  on_second_instance(host);
  EXPECT_TRUE(host.requests.empty()) << "no main window: nothing is shown";

  host.add_window("main");
  on_second_instance(host);
  EXPECT_EQ(host.requests, (std::vector<std::string>{"unminimize:main", "focus:main", "show:main"}));

  host.requests.clear();
  host.fail_unminimize = true;
  on_second_instance(host);
  EXPECT_EQ(host.requests, (std::vector<std::string>{"focus:main", "show:main"}));
}

TEST(StartupTest, MainWindowShownOnceWhenItsPageStartsLoadingOrAfterTheFallback) {
  using host::PageLoad;
  for (bool loads : {true, false}) {
    testing::FakeHost host;
    show_main_window_on_load(host, std::chrono::seconds(5));
    host.add_window("main", false);
    host.page_load("platform-page-1-main", PageLoad::started, "https://example.test/");
    host.page_load("main", PageLoad::finished, "zarn://localhost/index.html");
    EXPECT_FALSE(host.windows["main"].visible) << "only the main window's load start shows it";
    if (loads) {
      host.page_load("main", PageLoad::started, "zarn://localhost/index.html");
      EXPECT_TRUE(host.windows["main"].visible);
    }
    host.advance(std::chrono::seconds(5));
    host.page_load("main", PageLoad::started, "zarn://localhost/index.html");
    EXPECT_TRUE(host.windows["main"].visible);
    EXPECT_EQ(host.requests, (std::vector<std::string>{"show:main"})) << (loads ? "loading" : "no load");
  }
}

}  // namespace
}  // namespace zarn
