/*
 * Checks how launches that share a folder settle which of them runs: one guard takes the lock, and
 * a later one hands over its notice, waits for the lock, gives up unanswered or is refused the
 * folder. Both copies live in this one process, so a later launch goes on its own thread when the
 * test thread has to answer it. A guard listens after it has acquired the lock, and its answers
 * depend on the test turning the default GLib main loop.
 */
#include "host/single_instance.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include "temp_dir.h"

namespace zarn::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Role = SingleInstanceGuard::Role;

const LaunchNotice kNotice{{"zarn-console", "--anything"}, "/"};
constexpr auto kHangGuard = 60s;  // only ends a run that would otherwise hang

// A later launch on a thread of its own, as another process would run it,
// while this thread turns the running copy's main loop.
std::future<Role> launch_later(const fs::path& dir, std::chrono::milliseconds patience = kHangGuard) {
  // The folder is captured by value because the thread may outlive the caller's reference. The
  // guard is destroyed before the future becomes ready, so a launch that won the lock no longer
  // stands in the way of the next round.
  return std::async(std::launch::async, [dir, patience] {
    SingleInstanceGuard later(dir);
    return later.acquire(kNotice, patience);
  });
}

template <typename Condition>
bool turn_loop_until(Condition done) {
  auto limit = std::chrono::steady_clock::now() + kHangGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    // FALSE keeps this from blocking when no event is pending, so the condition and the time limit
    // are still looked at about once a millisecond.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool ready(const std::future<Role>& launch) { return launch.wait_for(0s) == std::future_status::ready; }

class SingleInstanceTest : public ::testing::Test {
 protected:
  testing::TempDir temp;
  fs::path dir = temp / "app";
};

TEST_F(SingleInstanceTest, LaterLaunchesReachTheFirstCopy) {
  // A folder whose socket path is longer than a socket address can hold.
  for (const fs::path& folder : {dir, temp / std::string(120, 'x') / "instance"}) {
    int notices = 0;
    {
      SingleInstanceGuard first(folder);
      ASSERT_EQ(first.acquire(kNotice), Role::first) << first.error();
      ASSERT_TRUE(first.listen([&] {
        ++notices;
        return true;
      }));
      auto later = launch_later(folder);
      ASSERT_TRUE(turn_loop_until([&] { return ready(later); }));
      EXPECT_EQ(later.get(), Role::later);
      EXPECT_EQ(notices, 1);
    }
    SingleInstanceGuard next(folder);
    EXPECT_EQ(next.acquire(kNotice), Role::first) << "the lock ends with the copy that held it";
  }
}

TEST_F(SingleInstanceTest, ALaunchWhileTheRunningCopyEndsTakesTheLock) {
  // Three ways in which a holder does not take a launch: no listener, a listener whose loop is not
  // turned, and a listener that returns false.
  enum class Ending { not_listening, loop_stopped, declining };
  for (Ending ending : {Ending::not_listening, Ending::loop_stopped, Ending::declining}) {
    auto first = std::make_unique<SingleInstanceGuard>(dir);
    ASSERT_EQ(first->acquire(kNotice), Role::first);
    std::atomic<int> declined = 0;
    if (ending != Ending::not_listening) {
      ASSERT_TRUE(first->listen([&] {
        ++declined;
        return false;  // the copy is ending: the launch is not taken
      }));
    }
    auto later = launch_later(dir);
    if (ending == Ending::declining) {
      ASSERT_TRUE(turn_loop_until([&] { return declined > 0; }));
    } else {
      // These two endings give no signal to wait for. A pause that is too short weakens the next
      // check but cannot make it fail.
      std::this_thread::sleep_for(300ms);
    }
    EXPECT_FALSE(ready(later)) << "the launch waits while the running copy holds the lock";
    first.reset();  // the running copy ends
    ASSERT_EQ(later.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(later.get(), Role::first) << static_cast<int>(ending);
  }
}

TEST_F(SingleInstanceTest, ARunningCopyThatNeverAnswersLeavesTheLaunchWithoutTheLock) {
  SingleInstanceGuard first(dir);
  ASSERT_EQ(first.acquire(kNotice), Role::first);
  ASSERT_TRUE(first.listen([] { return true; }));  // its loop never turns
  // This acquire runs on the test thread and blocks it, so nothing can turn the first copy's loop
  // in the meantime.
  SingleInstanceGuard later(dir);
  EXPECT_EQ(later.acquire(kNotice, 500ms), Role::unanswered);
  EXPECT_NE(later.error().find("does not answer"), std::string::npos) << later.error();
}

TEST_F(SingleInstanceTest, RefusesAFolderOthersCanEnterOrThatIsNoFolder) {
  fs::create_directories(dir);
  // Set explicitly because the mode from create_directories depends on the umask; 0755 lets group
  // and others enter.
  chmod(dir.c_str(), 0755);
  SingleInstanceGuard open_folder(dir);
  EXPECT_EQ(open_folder.acquire(kNotice), Role::unguarded);
  EXPECT_NE(open_folder.error().find("not a private folder"), std::string::npos);

  fs::path file = temp / "file";
  std::ofstream{file};
  SingleInstanceGuard not_a_folder(file);
  EXPECT_EQ(not_a_folder.acquire(kNotice), Role::unguarded);
}

}  // namespace
}  // namespace zarn::host
