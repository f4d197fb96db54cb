// The execution bridge with the fake host: the command's checks, the deadline,
// the scripts it composes, and executions against a platform page that
// answers the polls from a thread of its own (late, never, "null", pending
// then final, text that is not JSON), with short deadlines.
#include "execution_bridge.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>

#include "app_config.h"
#include "execution_sources.h"
#include "fake_host.h"
#include "wait_limits.h"

namespace zarn {
namespace {

using std::chrono::milliseconds;

const std::string kLabel = "platform-page-3-main";

Json live_payload(Json extra = Json::object()) {
  Json payload = {{"profileId", "page-3"},        {"slot", "main"},          {"planId", "plan-1"},
                  {"targetIssue", "20261217"},    {"responseTimeoutMs", 12000},
                  {"authorization", live_authorization_word()}, {"buildVersion", std::string(kAppVersion)},
                  {"execution", {{"route", "set-o"}, {"selections", Json::array()}}}};
  payload.update(extra);
  return payload;
}

Json reconcile_payload(Json extra = Json::object()) {
  Json payload = {{"action", "reconcile"}, {"profileId", "page-3"}, {"slot", "main"},
                  {"planId", "plan-1"},    {"targetIssue", "20261217"}, {"authorization", live_authorization_word()}};
  payload.update(extra);
  return payload;
}

std::string record(const Json& value) { return value.dump(); }
std::string done(const std::string& value) { return record({{"id", "x"}, {"status", "done"}, {"value", value}}); }
const std::string kPending = R"({"id":"x","status":"pending"})";

// One poll's answer: the text the poll script's value would be, how late it
// comes, or none at all.
struct Poll {
  std::string answer;
  milliseconds delay{0};
  bool never = false;
};

std::shared_ptr<const host::Outcome> answered_as_value(const std::string& text) {
  return std::make_shared<const host::Outcome>(host::Outcome::success(Json::parse(text)));
}

// A platform page on a thread of its own. It takes every script the bridge
// hands over: the execution script is kept, a removal is counted, and each
// poll gets the next scripted answer (the last one repeats).
class FakePage {
 public:
  // With `value`, every poll is answered with that value itself rather than
  // its JSON text, as by a page that replaced the JSON writer the poll
  // script calls.
  FakePage(testing::FakeHost& host, std::vector<Poll> polls, std::shared_ptr<const host::Outcome> value = nullptr)
      : host_(host), polls_(std::move(polls)), value_(std::move(value)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePage() {
    stop_ = true;
    thread_.join();
    for (auto& late : late_) late.join();
  }
  int polls_seen() const { return polls_seen_; }
  int removals() const { return removals_; }
  std::vector<std::string> scripts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return scripts_;
  }
  bool all_under_lock() const { return all_under_lock_; }

 private:
  void serve() {
    while (!stop_) {
      auto evaluation = host_.take_evaluation(milliseconds(10));
      if (!evaluation) continue;
      all_under_lock_ = all_under_lock_ && evaluation->under_lock;
      const std::string& script = evaluation->script;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        scripts_.push_back(script);
      }
      if (script.find("const payload=") != std::string::npos) {
        evaluation->done(host::Outcome::success(Json(kPending)));
      } else if (script.ends_with(",true)")) {
        ++removals_;
        evaluation->done(host::Outcome::success(Json("null")));
      } else {
        const Poll poll = polls_[std::min<std::size_t>(polls_seen_, polls_.size() - 1)];
        ++polls_seen_;
        if (poll.never) {
          unanswered_.push_back(std::move(*evaluation));
        } else if (poll.delay.count() > 0) {
          late_.emplace_back([poll, done = evaluation->done] {
            std::this_thread::sleep_for(poll.delay);
            done(host::Outcome::success(Json(poll.answer)));
          });
        } else if (value_) {
          evaluation->done(*value_);
        } else {
          evaluation->done(host::Outcome::success(Json(poll.answer)));
        }
      }
    }
  }

  testing::FakeHost& host_;
  std::vector<Poll> polls_;
  std::shared_ptr<const host::Outcome> value_;
  std::atomic<bool> stop_{false};
  std::atomic<int> polls_seen_{0};
  std::atomic<int> removals_{0};
  std::atomic<bool> all_under_lock_{true};
  std::mutex mutex_;
  std::vector<std::string> scripts_;
  std::vector<testing::FakeHost::Evaluation> unanswered_;
  std::vector<std::thread> late_;
  std::thread thread_;
};

// A command call whose answer the test can wait for.
struct Call {
  std::shared_ptr<std::promise<host::Outcome>> promise = std::make_shared<std::promise<host::Outcome>>();
  std::future<host::Outcome> answer = promise->get_future();
  host::Reply reply{[promise = promise](const host::Outcome& outcome) { promise->set_value(outcome); }};

  bool answered() { return answer.wait_for(milliseconds(0)) == std::future_status::ready; }
  std::string text() {
    // Stretched like the fixture's deadline, which a call may wait out twice
    // (the hand-over, then the polls).
    EXPECT_EQ(answer.wait_for(testing::wait_limit(std::chrono::seconds(10))), std::future_status::ready);
    host::Outcome outcome = answer.get();
    return outcome.ok ? outcome.value.dump() : outcome.error;
  }
};

class ExecutionBridgeTest : public ::testing::Test {
 protected:
  ExecutionBridgeTest() {
    gate.set(true);
    host.add_window(kLabel);
    add_execution_command(table, bridge);
  }

  // Calls the command as the console does and waits for its answer.
  std::string execute(const Json& payload, const std::string& profile = "page-3", const std::string& slot = "main") {
    Call call;
    bridge.execute(gate, profile, slot, payload, call.reply);
    return call.text();
  }
  // The execution id in the text of the execution script.
  static std::uint64_t id_number(const std::string& script) {
    auto start = script.find(")(globalThis,\"exec-");
    auto dash = script.find('-', script.find('-', start) + 1);
    return std::stoull(script.substr(dash + 1, script.find('"', dash) - dash - 1));
  }

  testing::FakeHost host;
  GateState gate;
  std::vector<std::uint64_t> deadlines;
  ExecutionBridge bridge{host, ExecutionTimings{milliseconds(100), milliseconds(5),
                                                [this](std::uint64_t ms) {
                                                  deadlines.push_back(ms);
                                                  return testing::wait_limit(milliseconds(1200));
                                                },
                                                {}}};
  CommandTable table;
};

TEST_F(ExecutionBridgeTest, RefusalsComeInOrderBeforeAnythingReachesThePage) {
  const std::string version = "前端版本与当前客户端不一致，已阻止真实提交。请关闭并重新安装 v" + std::string(kAppVersion) + " 后再试";
  const std::string unlock = "真实页面提交需要输入授权口令解锁";
  struct Case {
    std::string name;
    bool consent;
    std::string profile, slot;
    Json payload;
    std::string expected;
  };
  const std::string slot48(48, 'a');
  const std::vector<Case> cases = {
      {"no consent", false, "bad", "a b", live_payload(), "请先阅读并同意最终用户许可协议"},
      {"unknown profile", true, "page-9", "main", live_payload(), "页面配置或窗口标识无效"},
      {"slot of 49", true, "page-3", slot48 + "a", live_payload({{"slot", slot48 + "a"}}), "页面配置或窗口标识无效"},
      {"slot with a space", true, "page-3", "ma in", live_payload({{"slot", "ma in"}}), "页面配置或窗口标识无效"},
      {"non-ASCII slot", true, "page-3", "mäin", live_payload({{"slot", "mäin"}}), "页面配置或窗口标识无效"},
      {"payload of another profile", true, "page-3", "main", live_payload({{"profileId", "page-2"}}), "页面配置或窗口标识无效"},
      {"payload of another slot", true, "page-3", "main", live_payload({{"slot", "account-2"}}), "页面配置或窗口标识无效"},
      {"payload not a record", true, "page-3", "main", Json::array(), "页面配置或窗口标识无效"},
      {"wrong version and word", true, "page-3", "main", live_payload({{"buildVersion", "1.0.0"}, {"authorization", "x"}}), version},
      {"version as a number", true, "page-3", "main", live_payload({{"buildVersion", 1.294}}), version},
      {"\"Reconcile\" is live", true, "page-3", "main", reconcile_payload({{"action", "Reconcile"}}), version},
      {"live without the word", true, "page-3", "main", live_payload({{"authorization", nullptr}}), unlock},
      {"word with a blank", true, "page-3", "main", live_payload({{"authorization", live_authorization_word() + " "}}), unlock},
      {"reconcile without the word", true, "page-3", "main", reconcile_payload({{"authorization", ""}}), unlock},
      {"window closed", true, "page-3", "account-2", live_payload({{"slot", "account-2"}}), "真实页面窗口未打开"},
  };
  for (const auto& c : cases) {
    gate.set(c.consent);
    Call call;
    bridge.execute(gate, c.profile, c.slot, c.payload, call.reply);
    EXPECT_TRUE(call.answered()) << c.name << ": answered at once";
    EXPECT_EQ(call.text(), c.expected) << c.name;
  }
  EXPECT_TRUE(host.evaluations.empty());
  EXPECT_TRUE(deadlines.empty());
  EXPECT_EQ(unlock.find(live_authorization_word()), std::string::npos) << "the refusal never spells the word";
}

TEST_F(ExecutionBridgeTest, IdentityIsTrimmedAndReconcileNeedsNoVersion) {
  FakePage page(host, {{done("{\"ok\":true}")}});
  host.add_window("platform-page-3-" + std::string(48, 'b'));
  EXPECT_EQ(execute(reconcile_payload(), "page-3", " main\u3000"), R"({"ok":true})");
  EXPECT_EQ(execute(live_payload({{"slot", std::string(48, 'b')}}), "page-3", std::string(48, 'b')), R"({"ok":true})");
  EXPECT_EQ(deadlines, (std::vector<std::uint64_t>{kReconcileDeadlineMs, 12000 + kBridgeGraceMs}));
}

TEST_F(ExecutionBridgeTest, DeadlineOfEachPayload) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::pair<Json, std::uint64_t>> cases = {
      {reconcile_payload({{"responseTimeoutMs", 99999}}), 20000},
      {live_payload({{"responseTimeoutMs", 12000}}), 132000},
      {live_payload({{"responseTimeoutMs", 0}}), 120000},
      {live_payload({{"responseTimeoutMs", -5}}), 132000},
      {live_payload({{"responseTimeoutMs", 12000.5}}), 132000},
      {live_payload({{"responseTimeoutMs", "12000"}}), 132000},
      {live_payload({{"responseTimeoutMs", nullptr}}), 132000},
      {live_payload({{"responseTimeoutMs", max}}), max},
      {live_payload({{"responseTimeoutMs", max - 5}}), max},
      {Json("text"), 132000},
  };
  for (const auto& [payload, expected] : cases) EXPECT_EQ(execution_deadline_ms(payload), expected) << payload.dump();
  Json without = live_payload();
  without.erase("responseTimeoutMs");
  EXPECT_EQ(execution_deadline_ms(without), 132000u);
}

TEST_F(ExecutionBridgeTest, ScriptsAsComposed) {
  const Json payload = live_payload({{"note", "\u2028 \"quoted\" </script>"}});
  ScriptText script = build_execution_script(payload, "exec-1-7");
  ASSERT_TRUE(script.ok());
  Json page_payload = payload;
  page_payload.erase("authorization");
  EXPECT_EQ(script.text, "(" + execution_wrapper_script() + ")(globalThis,\"exec-1-7\",async()=>{const payload=" +
                             page_payload.dump() + ";\n" + executor_script() + "\n})\n// " + execution_markers());
  EXPECT_EQ(script.text.find(live_authorization_word()), std::string::npos) << "the page never gets the word";
  EXPECT_EQ(execution_markers().size(), 224u);
  for (const char* marker : {"submittedPlanKeys", "read-only-reconciliation", "__zarnQuendSubmissionActive"}) {
    EXPECT_NE(executor_script().find(marker), std::string::npos) << marker;
  }
  EXPECT_EQ(build_result_poll_script("exec-1-7").text, "(" + execution_results_script() + ")(\"exec-1-7\",false)");
  EXPECT_EQ(build_result_removal_script("exec-1-7").text, "(" + execution_results_script() + ")(\"exec-1-7\",true)");

  const std::string broken = "\xff\xfe";
  EXPECT_TRUE(build_execution_script(live_payload({{"note", broken}}), "exec-1").error.starts_with("执行参数编码失败: "));
  EXPECT_TRUE(build_execution_script(live_payload(), broken).error.starts_with("执行标识编码失败: "));
  EXPECT_TRUE(build_result_poll_script(broken).error.starts_with("执行标识编码失败: "));
  Call call;
  bridge.execute(gate, "page-3", "main", live_payload({{"note", broken}}), call.reply);
  EXPECT_TRUE(call.text().starts_with("执行参数编码失败: "));
}

TEST_F(ExecutionBridgeTest, IdsCountOnAndARefusedCallTakesNone) {
  FakePage page(host, {{done("1")}});
  EXPECT_EQ(execute(live_payload()), "1");
  EXPECT_EQ(execute(live_payload({{"slot", "closed"}}), "page-3", "closed"), "真实页面窗口未打开");
  EXPECT_EQ(execute(live_payload()), "1");
  auto scripts = page.scripts();
  std::vector<std::uint64_t> ids;
  for (const auto& script : scripts) {
    if (script.find("const payload=") != std::string::npos) ids.push_back(id_number(script));
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[1], ids[0] + 1);
  const std::string id = next_execution_id();
  EXPECT_TRUE(id.starts_with("exec-")) << id;
  EXPECT_EQ(id.substr(id.rfind('-') + 1), std::to_string(ids[1] + 1));
  const std::uint64_t millis = std::stoull(id.substr(5, id.rfind('-') - 5));
  EXPECT_LE(millis, now_millis());
  EXPECT_GT(millis, 1'700'000'000'000ULL);
}

TEST_F(ExecutionBridgeTest, WhatThePageAnswersDecidesTheOutcome) {
  const std::string result = R"({"ok":true,"receipt":{"groups":3},"sentCount":3})";
  struct Case {
    std::string name;
    std::vector<Poll> polls;
    std::string expected;  // whole answer, or its start when it ends in ": "
    int removals;
  };
  const std::vector<Case> cases = {
      {"pending, then done", {{kPending}, {kPending}, {done(result)}}, result, 1},
      {"one answer late, then done", {{done(result), milliseconds(300)}, {done(result)}}, result, 1},
      {"late answers until done", {{kPending, milliseconds(250)}, {kPending, milliseconds(250)}, {done(result)}}, result, 1},
      {"never answered", {{"", milliseconds(0), true}}, "读取真实页面执行结果超时", 1},
      {"pending until the deadline", {{kPending}}, "真实页面执行脚本超时，未返回结果", 1},
      {"record gone", {{"null"}}, "真实页面执行状态丢失，页面可能已刷新", 0},
      {"odd status", {{record({{"status", "paused"}})}}, "真实页面执行状态丢失，页面可能已刷新", 0},
      {"no status", {{record({{"id", "x"}})}}, "真实页面执行状态丢失，页面可能已刷新", 0},
      {"answer not JSON", {{"{\"status\":"}}, "真实页面执行状态无法解析: ", 0},
      {"failed", {{record({{"status", "failed"}, {"error", "页面脚本抛出异常"}})}}, "页面脚本抛出异常", 1},
      {"failed without a text", {{record({{"status", "failed"}, {"error", 7}})}}, "真实页面执行失败", 1},
      {"done with an empty value", {{done("")}}, "真实页面执行结果无法解析: ", 1},
      {"done with a record as value", {{record({{"status", "done"}, {"value", {{"ok", false}}}})}}, R"({"ok":false})", 1},
      {"done without a value", {{record({{"status", "done"}})}}, "null", 1},
  };
  for (const auto& c : cases) {
    deadlines.clear();
    std::string answer;
    int removals = 0;
    {
      FakePage page(host, c.polls);
      answer = execute(live_payload());
      // A removal is handed over just before the answer; the page takes it a moment later.
      for (int waited = 0; page.removals() < c.removals && waited < 200; ++waited) std::this_thread::sleep_for(milliseconds(10));
      removals = page.removals();
      EXPECT_TRUE(page.all_under_lock()) << c.name;
    }
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(answer.starts_with(c.expected)) << c.name << ": " << answer;
    } else {
      EXPECT_EQ(answer, c.expected) << c.name;
    }
    EXPECT_EQ(removals, c.removals) << c.name;
    EXPECT_EQ(deadlines, (std::vector<std::uint64_t>{132000})) << c.name;
  }
}

// The page writes the record: a value nested far deeper than any result
// must not reach the JSON writer, which recurses once a level.
TEST_F(ExecutionBridgeTest, ARecordNestedDeeperThanAnyResultIsRefused) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  {
    FakePage page(host, {{done(deep)}});
    const std::string answer = execute(live_payload());
    EXPECT_TRUE(answer.starts_with("真实页面执行结果无法解析: ")) << answer.substr(0, 80);
  }
  {
    FakePage page(host, {{R"({"status":"done","value":)" + deep + "}"}});
    const std::string answer = execute(live_payload());
    EXPECT_TRUE(answer.starts_with("真实页面执行状态无法解析: ")) << answer.substr(0, 80);
  }
  {
    FakePage page(host, {{""}}, answered_as_value(R"({"status":"done","value":)" + deep + "}"));
    const std::string answer = execute(live_payload());
    EXPECT_TRUE(answer.starts_with("真实页面执行状态无法解析: ")) << answer.substr(0, 80);
  }
  FakePage page(host, {{""}}, answered_as_value(R"({"status":"done","value":{"ok":true}})"));
  EXPECT_EQ(execute(live_payload()), R"({"ok":true})");
}

// The executor cuts the page's texts at fixed lengths and may split an emoji:
// the JSON writer escapes the lone half, in the record or in the result text
// inside it. The order went out all the same; the half reads as U+FFFD.
TEST_F(ExecutionBridgeTest, AHalfOfASurrogatePairKeepsTheRecordReadable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {done(R"({"ok":true,"message":"\ud83d"})"), "{\"message\":\"\xEF\xBF\xBD\",\"ok\":true}"},
      {done(R"({"ok":true,"message":"\ud83d\ude00 \ude00x"})"),
       "{\"message\":\"\xF0\x9F\x98\x80 \xEF\xBF\xBDx\",\"ok\":true}"},
      {R"({"id":"x","status":"failed","error":"页面\udc00"})", "页面\xEF\xBF\xBD"},
  };
  for (const auto& [answer, expected] : cases) {
    FakePage page(host, {{answer}});
    EXPECT_EQ(execute(live_payload()), expected) << answer;
  }
}

// The console takes these texts for refusals before anything reached the
// page (nothing sent, may be sent again); the page writes its own failure
// text, so it may not answer one of them after the batch was handed over.
TEST_F(ExecutionBridgeTest, APageFailureNeverReadsAsARefusalBeforeThePage) {
  const std::vector<std::string> mimics = {
      "真实页面窗口未打开", "页面配置或窗口标识无效", "请先阅读并同意最终用户许可协议",
      "前端版本与当前客户端不一致，已阻止真实提交", "真实页面提交需要输入授权口令解锁",
      "执行参数编码失败: x", "执行标识编码失败: x", "无法注入真实页面执行脚本: x",
      "当前运行环境没有 Quend 页面执行通道", " \n真实页面窗口未打开", "\xEF\xBB\xBF\xE3\x80\x80真实页面窗口未打开"};
  for (const auto& text : mimics) {
    FakePage page(host, {{record({{"status", "failed"}, {"error", text}})}});
    EXPECT_EQ(execute(live_payload()), std::string(kExecutionFailedMessage) + ": " + text) << text;
  }
  FakePage page(host, {{record({{"status", "failed"}, {"error", "号码预览未完成"}})}});
  EXPECT_EQ(execute(live_payload()), "号码预览未完成");
}

TEST_F(ExecutionBridgeTest, TheWaitRunsOffTheCallersThreadWithoutTheLock) {
  FakePage page(host, {{"", milliseconds(0), true}});
  Call call;
  bridge.execute(gate, "page-3", "main", live_payload(), call.reply);
  EXPECT_FALSE(call.answered()) << "the command returns before the page has answered";
  std::this_thread::sleep_for(milliseconds(150));
  // Held only for a moment at each hand-over: free nearly every time it is tried.
  int free = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (page_eval_lock().try_lock()) {
      ++free;
      page_eval_lock().unlock();
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_GE(free, 15) << "nobody holds the lock while waiting for an answer";
  EXPECT_EQ(call.text(), "读取真实页面执行结果超时");
}

TEST_F(ExecutionBridgeTest, HandOverFailures) {
  host.fail_evaluations("web view gone");
  EXPECT_EQ(execute(live_payload()), "无法注入真实页面执行脚本: web view gone");
  host.fail_evaluations("");

  // The page takes the execution, then the web view goes.
  std::thread page([this] {
    auto injected = host.take_evaluation(std::chrono::seconds(5));
    host.fail_evaluations("window not found");
    injected->done(host::Outcome::success(Json(kPending)));
  });
  EXPECT_EQ(execute(live_payload()), "无法读取真实页面执行结果: window not found");
  page.join();
}

TEST_F(ExecutionBridgeTest, AScriptReportedNotPlacedNeverReachesThePageLater) {
  // The main loop is busy past the deadline: the call reports the script not
  // placed (the console may send the batch again), so the hand-over still
  // queued must not place it after all.
  host.hold_main_loop();
  EXPECT_EQ(execute(live_payload()), "无法注入真实页面执行脚本: 主窗口未及时响应");
  host.run_held_main_work();
  EXPECT_TRUE(host.evaluations.empty());
}

TEST_F(ExecutionBridgeTest, ThroughTheCommandTable) {
  FakePage page(host, {{done("{\"sentCount\":1}")}});
  GateState consent;
  consent.set(true);
  CommandEnv env{host, consent, AppPaths{}};
  auto promise = std::make_shared<std::promise<host::Outcome>>();
  auto answer = promise->get_future();
  host::CommandCall call{"main", "execute_platform_commands",
                         {{"profile", "page-3"}, {"slot", "main"}, {"payload", live_payload()}},
                         host::Reply([promise](const host::Outcome& o) { promise->set_value(o); })};
  invoke_handler(table, env, call);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(answer.get().value, Json({{"sentCount", 1}}));

  std::optional<host::Outcome> missing;
  host::CommandCall bad{"main", "execute_platform_commands", {{"profile", "page-3"}, {"slot", "main"}},
                        host::Reply([&](const host::Outcome& o) { missing = o; })};
  invoke_handler(table, env, bad);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->error,
            "invalid args `payload` for command `execute_platform_commands`: command execute_platform_commands missing "
            "required key payload");
}

// Until the page has been asked for the record once: the execution then
// waits for a poll's answer.
void wait_for_first_poll(const FakePage& page) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (page.polls_seen() == 0 && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(milliseconds(5));
  ASSERT_GT(page.polls_seen(), 0) << "the page was never polled";
}

// Until the execution script waits for the held main loop.
void wait_for_held_hand_over(testing::FakeHost& host) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto held = [&host] {
    std::lock_guard<std::mutex> lock(host.main_work_mutex);
    return !host.held_main_work.empty();
  };
  while (!held() && std::chrono::steady_clock::now() < guard) std::this_thread::sleep_for(milliseconds(5));
  ASSERT_TRUE(held()) << "the script was never handed to the main loop";
}

TEST(ExecutionBridgeEnd, AnExecutionStillWaitingEndsWithTheBridge) {
  testing::FakeHost host;
  host.add_window(kLabel);
  GateState gate;
  gate.set(true);
  FakePage page(host, {{"", milliseconds(0), true}});
  Call call;
  {
    ExecutionBridge bridge(host);  // the real deadline of 132 s
    bridge.execute(gate, "page-3", "main", live_payload(), call.reply);
    wait_for_first_poll(page);
  }
  EXPECT_EQ(call.text(), "读取真实页面执行结果超时");
}

// Ending the program ends every wait at once, whether the main loop has not
// yet placed the script or the page never answers a poll: far sooner than the
// execution's own deadline of 132 s. The guard only ends a run that would
// otherwise hang.
TEST(ExecutionBridgeEnd, EndingTheBridgeReturnsPromptlyFromEitherWait) {
  constexpr auto kHangGuard = std::chrono::seconds(15);
  struct Case {
    std::string label;
    bool main_loop_held;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"waiting for the hand-over", true, "无法注入真实页面执行脚本: 主窗口未及时响应"},
      {"waiting for a poll's answer", false, "读取真实页面执行结果超时"},
  };
  for (const auto& c : cases) {
    testing::FakeHost host;
    host.add_window(kLabel);
    GateState gate;
    gate.set(true);
    FakePage page(host, {{"", milliseconds(0), true}});
    if (c.main_loop_held) host.hold_main_loop();
    Call call;
    auto bridge = std::make_unique<ExecutionBridge>(host);  // the real deadline
    bridge->execute(gate, "page-3", "main", live_payload(), call.reply);
    if (c.main_loop_held) {
      wait_for_held_hand_over(host);
    } else {
      wait_for_first_poll(page);
    }
    std::promise<void> ended;
    std::future<void> ending = ended.get_future();
    std::thread end([&] {
      bridge.reset();
      ended.set_value();
    });
    EXPECT_EQ(ending.wait_for(kHangGuard), std::future_status::ready) << c.label << ": the bridge never let go";
    end.join();
    EXPECT_EQ(call.text(), c.answer) << c.label;
    if (c.main_loop_held) host.run_held_main_work();
  }
}

}  // namespace
}  // namespace zarn
