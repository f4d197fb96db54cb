#include "host/single_instance.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>

#include "temp_dir.h"

namespace zarn::host {
namespace {

namespace fs = std::filesystem;
using Role = SingleInstanceGuard::Role;

class SingleInstanceTest : public ::testing::Test {
 protected:
  testing::TempDir temp;
  fs::path dir = temp / "app";
};

TEST_F(SingleInstanceTest, LaterLaunchesReachTheFirstCopy) {
  int notices = 0;
  {
    SingleInstanceGuard first(dir);
    ASSERT_EQ(first.acquire(), Role::first);
    ASSERT_TRUE(first.listen([&] { ++notices; }));

    SingleInstanceGuard later(dir);
    EXPECT_EQ(later.acquire(), Role::later);
    EXPECT_TRUE(later.notify_running_copy({"zarn-console", "--anything"}, "/"));
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // hang guard only
    while (notices == 0 && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(notices, 1);
  }
  SingleInstanceGuard next(dir);
  EXPECT_EQ(next.acquire(), Role::first) << "the lock ends with the copy that held it";
}

TEST_F(SingleInstanceTest, RefusesAFolderOthersCanEnter) {
  fs::create_directories(dir);
  chmod(dir.c_str(), 0755);
  SingleInstanceGuard guard(dir);
  EXPECT_EQ(guard.acquire(), Role::unguarded);
  EXPECT_NE(guard.error().find("not a private folder"), std::string::npos);
}

}  // namespace
}  // namespace zarn::host
