/*
 * Drives the open_profile_window handler against a fake host and checks its answer text and the
 * window requests it makes. Each fixture test sends JSON arguments through open(), which runs the
 * handler from the command table and returns the single reply as a string. The consent gate starts
 * closed, so a test has to call accept() before it can see anything but the refusal. Host state
 * such as existing windows and injected failures is set on the shared fake host before the call,
 * and its request log is read afterwards.
 */
#include "profile_window.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "window_identity.h"

namespace zarn {
namespace {

class ProfileWindowTest : public ::testing::Test {
 protected:
  ProfileWindowTest() {
    add_inline_commands(table);
    add_profile_window_command(table);
  }

  // The answer text: the result JSON, or the error text. Exactly one answer.
  std::string open(const Json& args) {
    // The reply lambda writes to these locals by reference, and the count is checked as soon as
    // invoke_handler returns. The fake host therefore has to finish all work within the call; a
    // later reply would write to dead locals.
    int count = 0;
    std::string answer;
    host::CommandCall call{"main", "open_profile_window", args, host::Reply([&](const Outcome& o) {
                             count++;
                             answer = o.ok ? o.value.dump() : o.error;
                           })};
    invoke_handler(table, env, call);
    EXPECT_EQ(count, 1) << args.dump();
    return answer;
  }
  std::string open(const std::string& profile, const std::string& slot) {
    return open(Json{{"profile", profile}, {"slot", slot}});
  }
  void accept() { gate.set(true); }

  testing::FakeHost host;
  GateState gate;
  // Members are built in declaration order, so host and gate must stay above env. The handler has
  // to see a gate that accept() opens after env was built.
  CommandEnv env{host, gate, AppPaths{}};
  CommandTable table;
};

TEST_F(ProfileWindowTest, RefusedBeforeConsentEvenForAnOpenWindow) {
  host.add_window("main");
  EXPECT_EQ(open("page-2", "account-2"), kConsentRequiredMessage);
  // Slot main maps to the window added above, so without the gate this call would be a plain
  // focus. It must be refused too.
  EXPECT_EQ(open("page-2", "main"), kConsentRequiredMessage);
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(ProfileWindowTest, BuildsAConsoleWindowForTheTrimmedIdentity) {
  accept();
  // Spaces and tabs around both values are dropped before the label is put together as "profile-",
  // the profile, "-" and the slot. The JSON keys come out in alphabetical order, which the exact
  // string relies on.
  EXPECT_EQ(open(" page-2\t", "  account-2 "), R"({"focused":false,"label":"profile-page-2-account-2","opened":true})");
  ASSERT_EQ(host.created.size(), 1u);
  const host::WindowOptions& w = host.created[0];
  EXPECT_EQ(w.label, "profile-page-2-account-2");
  EXPECT_EQ(w.url, "quend://localhost/index.html");
  EXPECT_EQ(w.title, "Zarn策略台 - 2号页面 / account-2") << "the page by the name the console shows";
  EXPECT_EQ(std::vector<int>({w.width, w.height, w.min_width, w.min_height}), std::vector<int>({1440, 920, 960, 640}));
  EXPECT_TRUE(w.app_window);
  EXPECT_FALSE(w.data_dir.has_value()) << "console windows share the default web-view data";
  // The comparison is of the whole script text, so a new key or a different key order breaks it.
  EXPECT_EQ(w.init_scripts, std::vector<std::string>{
                                R"(globalThis.__ZARN_WINDOW_CONTEXT__={"processEulaAccepted":true,"profile":"page-2","secondary":true,"slot":"account-2"};)"});
}

TEST(ProfileWindowTitle, NamesThePageAsTheConsoleDoes) {
  // The page name can't be derived from the digit in the profile: page-new-home is shown as page
  // 1, while page-1 has a name without a number.
  EXPECT_EQ(profile_window_title("page-new-home", "account-2"), "Zarn策略台 - 1号页面 / account-2");
  EXPECT_EQ(profile_window_title("page-1", "account-3"), "Zarn策略台 - 机器人页面 / account-3");
  EXPECT_EQ(profile_window_title("page-4", "main"), "Zarn策略台 - 4号页面 / 主窗口");
}

TEST_F(ProfileWindowTest, AnOpenWindowIsFocusedNeverRebuiltOrNavigated) {
  accept();
  ASSERT_EQ(open("page-3", "account-4"), R"({"focused":false,"label":"profile-page-3-account-4","opened":true})");
  EXPECT_EQ(open("page-3", "account-4"), R"({"focused":true,"label":"profile-page-3-account-4","opened":false})");
  // The log holds one create and one focus, which proves that the second call neither rebuilt nor
  // navigated the window.
  EXPECT_EQ(host.requests, (std::vector<std::string>{"create:profile-page-3-account-4", "focus:profile-page-3-account-4"}));

  // After the window was closed the same identity builds a fresh window.
  host.windows.erase("profile-page-3-account-4");
  EXPECT_EQ(open("page-3", "account-4"), R"({"focused":false,"label":"profile-page-3-account-4","opened":true})");
}

TEST_F(ProfileWindowTest, SlotMainIsTheWindowMain) {
  accept();
  host.add_window("main");
  // For slot main the label is just "main", without the profile, so page-5 focuses whatever window
  // has that label.
  EXPECT_EQ(open("page-5", "main"), R"({"focused":true,"label":"main","opened":false})");
  host.windows.erase("main");
  EXPECT_EQ(open("page-5", "main"), R"({"focused":false,"label":"main","opened":true})");
  ASSERT_EQ(host.created.size(), 1u);
  EXPECT_EQ(host.created[0].title, "Zarn策略台 - 5号页面 / 主窗口");
  EXPECT_NE(host.created[0].init_scripts.at(0).find(R"("secondary":false)"), std::string::npos);
}

TEST_F(ProfileWindowTest, BadIdentitiesAreRefusedBeforeAnyLookup) {
  accept();
  // In order: an unknown page, wrong letter case, an empty slot, a slot that is empty once
  // trimmed, 49 characters, a dot, and two slots with non-ASCII letters.
  for (const auto& [profile, slot] : std::vector<std::pair<std::string, std::string>>{
           {"page-6", "account-2"}, {"Page-2", "account-2"}, {"page-2", ""}, {"page-2", "   "},
           {"page-2", std::string(49, 'a')}, {"page-2", "account.2"}, {"page-2", "账户2"}, {"page-2", "é"}}) {
    EXPECT_EQ(open(profile, slot), kInvalidIdentityMessage) << profile << "/" << slot;
  }
  // 48 characters is the longest slot accepted, one less than the refused case above.
  EXPECT_EQ(open("page-2", std::string(48, 'a')), R"({"focused":false,"label":"profile-page-2-)" + std::string(48, 'a') +
                                                     R"(","opened":true})");
  // The single request belongs to the 48-character slot; the refused identities left none.
  EXPECT_EQ(host.requests.size(), 1u);
}

TEST_F(ProfileWindowTest, FailuresComeBackAsOneText) {
  accept();
  host.add_window("profile-page-1-account-2");
  host.fail_focus = "no such surface";
  EXPECT_EQ(open("page-1", "account-2"), "无法聚焦已有窗口: no such surface");

  host.fail_create = "label in use";
  EXPECT_EQ(open("page-1", "account-3"), "无法创建独立窗口: label in use");

  // An empty text switches the injected failure off, so the next call gets past creation errors
  // and meets the dropped work instead.
  host.fail_create.clear();
  // Even when the work queued for the main thread is lost, open() still expects exactly one reply,
  // so the caller isn't left waiting.
  host.drop_main_work = true;
  EXPECT_EQ(open("page-1", "account-5"), "独立窗口创建结果丢失");
  EXPECT_TRUE(host.created.empty());
}

TEST_F(ProfileWindowTest, ArgumentsAreReadWithTheHostsOwnErrors) {
  accept();
  EXPECT_EQ(open(Json{{"profile", "page-2"}}),
            "invalid args `slot` for command `open_profile_window`: command open_profile_window missing required key slot");
  // The slot is valid here, so the error must come from the type of profile; a number is not
  // converted to a string.
  EXPECT_EQ(open(Json{{"profile", 2}, {"slot", "main"}}),
            "invalid args `profile` for command `open_profile_window`: invalid type: integer `2`, expected a string");
  EXPECT_TRUE(host.requests.empty());
}

}  // namespace
}  // namespace zarn
