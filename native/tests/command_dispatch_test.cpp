/*
 * Drives commands by name through invoke_handler, using a table filled by add_inline_commands, a
 * fake host and a consent gate that are new for each test. Answers come back through a reply
 * callback that counts them, so call() can insist on exactly one per command. The gate starts
 * closed: a test of a gated command has to run accept() first, or it sees the consent refusal
 * instead of the behaviour it is after. What reached the window layer is read from the list of
 * requests the fake host keeps.
 */
#include "command_dispatch.h"

#include <gtest/gtest.h>

#include "fake_host.h"

namespace zarn {
namespace {

// What the reply callback has seen so far. A count of 0 means the command never answered, 2 that
// it answered twice.
struct Answer {
  int count = 0;
  Outcome outcome;
};

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() { add_inline_commands(table); }

  // Calls a command the way the host does and collects every answer.
  Answer call(const std::string& name, const Json& args = Json::object()) {
    // The callback shares ownership of the answer, so a reply kept longer than this call still
    // writes to live memory.
    auto answer = std::make_shared<Answer>();
    host::CommandCall command{"main", name, args, host::Reply([answer](const Outcome& o) {
                                answer->count++;
                                answer->outcome = o;
                              })};
    invoke_handler(table, env, command);
    // Checked as soon as invoke_handler returns, so a command that answers later from another
    // thread fails here with a count of 0.
    EXPECT_EQ(answer->count, 1) << name;
    return *answer;
  }

  // ASSERT_TRUE leaves only this helper, not the test that called it; the test goes on after a
  // failed consent.
  void accept() { ASSERT_TRUE(call("accept_eula", {{"agreed", true}}).outcome.ok); }

  testing::FakeHost host;
  GateState gate;
  // Built from host and gate, which must stay declared above it because members are initialised in
  // declaration order.
  CommandEnv env{host, gate, AppPaths{}};
  CommandTable table;
};

TEST_F(DispatchTest, NamesAreMatchedExactly) {
  // Near misses in case, blanks, separators and a plural. Lookup neither trims nor folds case, and
  // the message repeats the name as given. No consent has been given either, so an unknown name is
  // reported as not found rather than as needing consent.
  for (const char* name : {"App_info", "app_info ", " app_info", "appinfo", "app-info", "APP_INFO", "", "x",
                           "accept_eula_", "close_platform_login_windows"}) {
    Answer a = call(name);
    EXPECT_FALSE(a.outcome.ok) << name;
    EXPECT_EQ(a.outcome.error, "Command " + std::string(name) + " not found");
  }
}

TEST_F(DispatchTest, GatedCommandsRefusedBeforeConsent) {
  // A well-formed identity, so the refusal below can come only from the gate and not from the
  // argument checks.
  const Json identity = {{"profile", "page-2"}, {"slot", "main"}};
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"app_info", Json::object()}, {"read_recipe_batch", Json::object()},
           {"close_platform_login_window", identity}}) {
    Answer a = call(name, args);
    EXPECT_FALSE(a.outcome.ok) << name;
    EXPECT_EQ(a.outcome.error, kConsentRequiredMessage) << name;
  }
  // An empty list shows that the refusal came before any work on the window layer.
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(DispatchTest, ConsentGivenThenWithdrawn) {
  Answer accepted = call("accept_eula", {{"agreed", true}});
  ASSERT_TRUE(accepted.outcome.ok);
  // Comparing the dumped text pins the value types and rules out extra keys. The JSON library
  // writes keys in sorted order, so the order here is not the order in which the command sets
  // them.
  EXPECT_EQ(accepted.outcome.value.dump(), R"({"accepted":true,"scope":"process","source":"local-mock"})");

  Answer info = call("app_info");
  ASSERT_TRUE(info.outcome.ok);
  EXPECT_EQ(info.outcome.value.dump(), R"({"build":")" ZARN_VERSION R"(","product":"zarn-unified-desktop-console","source":"native"})");

  // Declining is an error answer and also closes a gate that was open, so app_info is refused
  // again afterwards.
  Answer refused = call("accept_eula", {{"agreed", false}});
  EXPECT_FALSE(refused.outcome.ok);
  EXPECT_EQ(refused.outcome.error, "未同意最终用户许可协议");
  EXPECT_FALSE(gate.accepted());
  EXPECT_EQ(call("app_info").outcome.error, kConsentRequiredMessage);
}

TEST_F(DispatchTest, ArgumentErrorsNameKeyAndCommandAndKeepConsent) {
  // Consent comes first for two reasons: the gated command must get as far as its argument checks,
  // and the loop must have an open gate to find unchanged.
  accept();
  struct Case {
    std::string command;
    Json args;
    std::string key;
    std::string detail;
  };
  // Arguments that are null as a whole count as a record without keys, so the key is missing. A
  // key that is present with null is a type error instead. Nothing is converted: neither the
  // string "true" nor the number 1 passes for a boolean.
  const std::vector<Case> cases{
      {"accept_eula", Json::object(), "agreed", "command accept_eula missing required key agreed"},
      {"accept_eula", nullptr, "agreed", "command accept_eula missing required key agreed"},
      {"accept_eula", {{"agreed", "true"}}, "agreed", "invalid type: string \"true\", expected a boolean"},
      {"accept_eula", {{"agreed", nullptr}}, "agreed", "invalid type: null, expected a boolean"},
      {"accept_eula", {{"agreed", 1}}, "agreed", "invalid type: integer `1`, expected a boolean"},
      {"close_platform_login_window", {{"slot", "main"}}, "profile",
       "command close_platform_login_window missing required key profile"},
      {"close_platform_login_window", {{"profile", "page-2"}, {"slot", 3}}, "slot",
       "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.outcome.ok) << c.args.dump();
    EXPECT_EQ(a.outcome.error, "invalid args `" + c.key + "` for command `" + c.command + "`: " + c.detail);
    EXPECT_TRUE(gate.accepted()) << "a refused call must not change consent";
  }
}

TEST(ArgReaderTest, UnsignedIntegersAreStrict) {
  struct Case {
    Json value;
    bool ok;
  };
  // The largest 64-bit value, 18446744073709551615, must pass without loss. The JSON type decides,
  // not the numeric value: 5 is accepted, while 5.0 is stored as a floating-point number and
  // refused although it is whole.
  for (const auto& c : std::vector<Case>{{5, true},
                                         {0, true},
                                         {18446744073709551615ull, true},
                                         {-1, false},
                                         {1.5, false},
                                         {5.0, false},
                                         {"5", false}}) {
    const Json args{{"expectedSize", c.value}};
    ArgReader reader("finalize_client_update", args);
    if (c.ok) {
      EXPECT_EQ(reader.unsigned64("expectedSize"), c.value.get<std::uint64_t>());
    } else {
      EXPECT_THROW(reader.unsigned64("expectedSize"), ArgumentError) << c.value.dump();
    }
  }
}

TEST_F(DispatchTest, CloseLoginWindowChecksIdentityAndAnswersLabel) {
  accept();
  // The only window that exists in this test; every other valid identity finds nothing to close.
  host.add_window("platform-page-4-account-2");
  struct Case {
    std::string profile, slot;
    std::string expected;  // result JSON or error text
  };
  // Both parts are trimmed before use: "  page-2 " and "main" give platform-page-2-main, which is
  // not open, and that is a success with closed set to false. "\taccount-2\n" trims to the slot of
  // the open window, which is closed. A blank inside the slot is not trimmed away and makes it
  // invalid.
  const std::vector<Case> cases{
      {"  page-2 ", "main", R"({"closed":false,"label":"platform-page-2-main"})"},
      {"page-4", "\taccount-2\n", R"({"closed":true,"label":"platform-page-4-account-2"})"},
      {"page-6", "main", "页面配置或窗口标识无效"},
      {"page-2", "", "页面配置或窗口标识无效"},
      {"page-2", "a b", "页面配置或窗口标识无效"},
      {"page-2", "账户", "页面配置或窗口标识无效"},
      {"page-2", std::string(49, 'a'), "页面配置或窗口标识无效"},
  };
  for (const auto& c : cases) {
    Answer a = call("close_platform_login_window", {{"profile", c.profile}, {"slot", c.slot}});
    EXPECT_EQ(a.outcome.ok ? a.outcome.value.dump() : a.outcome.error, c.expected) << c.profile << "/" << c.slot;
  }
  // One request for seven calls: neither the invalid identities nor the window that was not open
  // led to a close.
  EXPECT_EQ(host.requests, std::vector<std::string>{"close:platform-page-4-account-2"});
}

TEST_F(DispatchTest, CloseLoginWindowReportsWindowLayerError) {
  accept();
  host.add_window("platform-page-1-main");
  // The window exists, so the close is really attempted, and the host's own text must follow the
  // fixed prefix in the answer.
  host.fail_close = "window gone";
  Answer a = call("close_platform_login_window", {{"profile", "page-1"}, {"slot", "main"}});
  EXPECT_FALSE(a.outcome.ok);
  EXPECT_EQ(a.outcome.error, "无法关闭旧真实页面窗口: window gone");
}

TEST_F(DispatchTest, ModulesExtendTheTableAndBodiesAnswerOnce) {
  table.add("open_admin_window", [](CommandEnv&, host::CommandCall& call) {
    // The body answers and then throws. The exception must neither escape invoke_handler nor
    // produce a second answer, which the count in call() would show.
    call.reply.send(Outcome::success(1));
    throw std::runtime_error("after the answer");
  });
  // A name can be added only once. The null body does not matter, as the duplicate entry is never
  // called.
  EXPECT_THROW(table.add("app_info", inline_command(nullptr)), std::logic_error);
  Answer a = call("open_admin_window");
  EXPECT_TRUE(a.outcome.ok);
  EXPECT_EQ(a.outcome.value, 1);
}

}  // namespace
}  // namespace zarn
