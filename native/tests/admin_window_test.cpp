/*
 * Drives the "open_admin_window" command through the command table against a fake host and
 * compares the exact reply text with what the host recorded. The fixture registers the commands
 * once per test, and open() sends one call and returns its JSON or its error. The consent gate
 * starts closed, so a test that wants a window calls gate.set(true) first.
 */
#include "admin_window.h"

#include <gtest/gtest.h>

#include "fake_host.h"

namespace zarn {
namespace {

class AdminWindowTest : public ::testing::Test {
 protected:
  AdminWindowTest() {
    add_inline_commands(table);
    add_admin_window_command(table);
  }

  // The command as a page calls it: its JSON result, or its error text.
  std::string open(const Json& args = Json::object()) {
    // Counts the replies, so a command that never answers, or answers twice, fails the test even
    // when the text is right.
    int answers = 0;
    Outcome outcome;
    invoke_handler(table, env, host::CommandCall{"main", "open_admin_window", args, host::Reply([&](const Outcome& o) {
                                                   answers++;
                                                   outcome = o;
                                                 })});
    EXPECT_EQ(answers, 1);
    return outcome.ok ? outcome.value.dump() : outcome.error;
  }

  testing::FakeHost host;
  GateState gate;
  // Built from host and gate, which therefore have to be declared above it: members are
  // initialised in declaration order.
  CommandEnv env{host, gate, AppPaths{}};
  CommandTable table;
};

TEST_F(AdminWindowTest, RefusedBeforeConsentAndNothingBuilt) {
  EXPECT_EQ(open(), kConsentRequiredMessage);
  // An empty request list shows that the refusal came before the window layer was touched at all.
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(AdminWindowTest, BuildsOnceThenFocusesTheOpenWindow) {
  gate.set(true);
  EXPECT_EQ(open(), R"({"focused":false,"label":"admin","opened":true,"route":"/admin"})");
  // ASSERT rather than EXPECT, because front() on an empty vector is undefined.
  ASSERT_EQ(host.created.size(), 1u);
  const host::WindowOptions& built = host.created.front();
  EXPECT_EQ(built.label, "admin");
  EXPECT_EQ(built.url, "quend://localhost/admin/index.html");
  EXPECT_EQ(built.title, "Zarn 管理后台 · 本地 Mock");
  EXPECT_EQ(std::make_pair(built.width, built.height), std::make_pair(1280, 820));
  EXPECT_EQ(std::make_pair(built.min_width, built.min_height), std::make_pair(900, 600));
  EXPECT_FALSE(built.data_dir.has_value()) << "the editor must share the consoles' local storage";
  EXPECT_TRUE(built.app_window);
  EXPECT_TRUE(built.visible);
  EXPECT_TRUE(built.init_scripts.empty());

  // Arguments are not read: whatever the page sends, the same window is focused.
  EXPECT_EQ(open({{"label", "other"}}), R"({"focused":true,"label":"admin","opened":false,"route":"/admin"})");
  EXPECT_EQ(host.created.size(), 1u);
  // The order matters too: one create from the first call, then one focus from the second, and no
  // second create.
  EXPECT_EQ(host.requests, (std::vector<std::string>{"create:admin", "focus:admin"}));
}

TEST_F(AdminWindowTest, WindowLayerFailuresCarryTheirCause) {
  gate.set(true);
  host.fail_create = "no display";
  EXPECT_EQ(open(), "无法创建管理后台窗口: no display");
  EXPECT_FALSE(host.has_window("admin"));

  host.fail_create.clear();
  // Puts the window in place without a create request, so the next call takes the focus path and
  // host.created stays empty to the end.
  host.add_window("admin");
  host.fail_focus = "window is gone";
  EXPECT_EQ(open(), "无法聚焦管理后台: window is gone");
  EXPECT_TRUE(host.created.empty());
}

}  // namespace
}  // namespace zarn
