/*
 * Drives the second-launch handler against a fake host that records window requests, so the window
 * chosen and the order of requests are both compared.
 */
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
  // A failed unminimize leaves no record and must not stop focus and show.
  host.fail_unminimize = true;
  on_second_instance(host);
  EXPECT_EQ(host.requests, (std::vector<std::string>{"focus:main", "show:main"}));
}

}  // namespace
}  // namespace zarn
