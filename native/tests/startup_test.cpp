#include "startup.h"

#include <gtest/gtest.h>

#include "fake_host.h"

namespace zarn {
namespace {

TEST(StartupTest, SecondInstanceRaisesMainOnly) {
  testing::FakeHost host;
  host.windows = {"profile-page-2-account-2", "platform-page-1-main"};
  on_second_instance(host);
  EXPECT_TRUE(host.requests.empty()) << "no main window: nothing is shown";

  host.windows.insert("main");
  on_second_instance(host);
  EXPECT_EQ(host.requests, (std::vector<std::string>{"unminimize:main", "focus:main", "show:main"}));

  host.requests.clear();
  host.fail_unminimize = true;
  on_second_instance(host);
  EXPECT_EQ(host.requests, (std::vector<std::string>{"focus:main", "show:main"}));
}

}  // namespace
}  // namespace zarn
