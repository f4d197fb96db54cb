#include "execution_bridge.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "app_config.h"
#include "execution_sources.h"
#include "json_depth.h"
#include "lone_surrogates.h"
#include "page_eval_lock.h"
#include "window_identity.h"

namespace zarn {

using host::Json;
using host::Outcome;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Never reset: ids stay unique for the life of the process.
std::atomic<std::uint64_t> execution_counter{1};

// Beyond any wait a time point can hold.
constexpr std::uint64_t kLongestWaitMs = 1'000'000'000'000ULL;
constexpr milliseconds kStopCheck{50};

std::string version_message() {
  return "前端版本与当前客户端不一致，已阻止真实提交。请关闭并重新安装 v" + std::string(kAppVersion) + " 后再试";
}

bool is_reconcile(const Json& payload) {
  if (!payload.is_object()) return false;
  auto it = payload.find("action");
  return it != payload.end() && it->is_string() && it->get_ref<const std::string&>() == "reconcile";
}

// The payload's key holds exactly this text.
bool text_equals(const Json& payload, const char* key, std::string_view expected) {
  if (!payload.is_object()) return false;
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// The payload names the window the command names.
bool names_window(const Json& payload, std::string_view profile, std::string_view slot) {
  if (!payload.is_object()) return false;
  auto profile_it = payload.find("profileId");
  auto slot_it = payload.find("slot");
  return profile_it != payload.end() && profile_it->is_string() && slot_it != payload.end() && slot_it->is_string() &&
         trim_white_space(profile_it->get_ref<const std::string&>()) == profile &&
         trim_white_space(slot_it->get_ref<const std::string&>()) == slot;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string quoted_id(std::string_view id, std::string& error) {
  try {
    return Json(std::string(id)).dump();
  } catch (const std::exception& failure) {
    error = std::string("执行标识编码失败: ") + failure.what();
    return {};
  }
}

// One answer, delivered once; a later one is dropped, and so is an answer
// that comes when nobody waits any more.
template <class T>
class OneShot {
 public:
  void send(T value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (value_) return;
      value_ = std::move(value);
    }
    ready_.notify_all();
  }
  // The answer, or nothing once `until` has passed or a stop is asked for.
  std::optional<T> wait_until(Clock::time_point until, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (value_ || stop.load()) return value_;
      const auto now = Clock::now();
      if (now >= until) return std::nullopt;
      ready_.wait_until(lock, std::min(until, now + kStopCheck));
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

// What came of one poll: the page's answer, or the host's refusal to hand
// the poll over.
struct PollAnswer {
  bool handed_over = true;
  Outcome outcome;
  std::string unreadable;  // why the answer was not taken, when it was not
};

// Who has the execution script's hand-over: the main loop, which places it
// into the page, or the bridge, which gave up waiting for the main loop and
// reported the script not placed. Whoever comes first keeps it, so a script
// reported not placed never reaches the page later.
class HandOverClaim {
 public:
  bool take_for_page() { return take(kPage); }
  bool give_up() { return take(kGivenUp); }

 private:
  static constexpr int kOpen = 0;
  static constexpr int kPage = 1;
  static constexpr int kGivenUp = 2;
  bool take(int by) {
    int expected = kOpen;
    return state_.compare_exchange_strong(expected, by);
  }
  std::atomic<int> state_{kOpen};
};

// Hands a script to the window's page on the main loop; the page-evaluation
// lock is held for the hand-over only. With a claim, the script is handed
// over only when the bridge has not given up on it.
void hand_over(host::Host& host, const std::string& label, std::shared_ptr<const std::string> script,
               std::function<void(const Outcome&)> handed, std::function<void(const Outcome&)> answered,
               std::shared_ptr<HandOverClaim> claim = nullptr) {
  host.run_on_main([&host, label, script = std::move(script), handed = std::move(handed),
                    answered = std::move(answered), claim = std::move(claim)] {
    if (claim && !claim->take_for_page()) return;
    Outcome outcome;
    {
      std::lock_guard<std::mutex> lock(page_eval_lock());
      outcome = host.evaluate_script(label, *script, answered);
    }
    handed(outcome);
  });
}

// A result nests a few levels. The page writes the record, and a value
// nested thousands deep would exhaust the stack when it is copied or written
// out for the console: such text is refused before it is parsed.
constexpr int kResultMaxDepth = 256;

std::string too_deep_text() { return "JSON 嵌套超过 " + std::to_string(kResultMaxDepth) + " 层"; }

Json parse_page_json(const std::string& text) {
  if (nests_deeper_than(text, kResultMaxDepth)) throw std::runtime_error(too_deep_text());
  // The executor cuts the page's texts at fixed lengths and may leave half
  // of an emoji: the order went out all the same.
  return Json::parse(replace_lone_surrogates(text));
}

// The record as the poll script wrote it: a JSON text, which the host hands
// over as a JSON string.
Json unwrap(const Json& value) {
  if (value.is_string()) return parse_page_json(value.get_ref<const std::string&>());
  return value;
}

Outcome result_parse_error(const std::exception& error) {
  return Outcome::failure(std::string("真实页面执行结果无法解析: ") + error.what());
}

Outcome done_value(const Json& record) {
  auto it = record.find("value");
  if (it == record.end()) return Outcome::success(nullptr);
  if (!it->is_string()) return Outcome::success(*it);
  try {
    return Outcome::success(parse_page_json(it->get_ref<const std::string&>()));
  } catch (const std::exception& error) {
    return result_parse_error(error);
  }
}

// The console takes an answer that begins with one of these texts for a
// refusal before anything reached the page: nothing was sent, and the batch
// may be sent again. A failure the page wrote comes after the hand-over, so
// it must never read like one, not even behind blanks the console trims.
constexpr std::string_view kRefusedBeforePage[] = {
    kConsentRequiredMessage, kInvalidIdentityMessage, "前端版本与当前客户端不一致", "真实页面提交需要输入",
    kWindowNotOpenMessage,   "执行参数编码失败",      "执行标识编码失败",          "无法注入真实页面执行脚本",
    "当前运行环境没有 Quend 页面执行通道"};

std::string page_failure_text(std::string text) {
  for (std::string_view refusal : kRefusedBeforePage) {
    if (text.find(refusal) != std::string::npos) return std::string(kExecutionFailedMessage) + ": " + text;
  }
  return text;
}

// The label of the platform window of that identity, when it is open.
std::optional<std::string> require_real_page_window(const host::Host& host, std::string_view profile,
                                                    std::string_view slot) {
  std::string label = platform_window_label_for(profile, slot);
  if (!host.has_window(label)) return std::nullopt;
  return label;
}

// The poll's answer when the page threw: the thrown value itself stays in
// the page.
constexpr std::string_view kPageThrewMessage = "读取记录时页面脚本抛出异常";

// Why the poll script handed over no record: the page's JSON writer gave
// something other than a text, or a text longer than any result record, or
// the page threw while the record was read.
std::optional<std::string> poll_refusal(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto refused = answer.find("refused");
  if (refused == answer.end() || !refused->is_string()) return std::nullopt;
  if (*refused == "length") return "记录超过 " + std::to_string(kResultRecordMaxLength) + " 个字符";
  if (*refused == "exception") return std::string(kPageThrewMessage);
  return std::string("记录不是文本");
}

// The answer of one poll goes into that poll's own channel; nobody may wait
// for it any more.
std::function<void(const Outcome&)> on_execution_poll_result(std::shared_ptr<OneShot<PollAnswer>> channel) {
  return [channel = std::move(channel)](const Outcome& answer) {
    if (answer.ok) {
      if (std::optional<std::string> refusal = poll_refusal(answer.value)) {
        channel->send({true, Outcome::success(), *refusal});
        return;
      }
    }
    // A page that replaced the JSON writer the poll script calls hands over
    // the value itself; one nested too deep is not even copied.
    if (answer.ok && nests_deeper_than(answer.value, kResultMaxDepth)) {
      channel->send({true, Outcome::success(), too_deep_text()});
      return;
    }
    channel->send({true, answer, {}});
  };
}

}  // namespace

std::uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string next_execution_id() {
  const std::uint64_t millis = now_millis();
  const std::uint64_t count = execution_counter.fetch_add(1);
  return "exec-" + std::to_string(millis) + "-" + std::to_string(count);
}

std::uint64_t execution_deadline_ms(const Json& payload) {
  if (is_reconcile(payload)) return kReconcileDeadlineMs;
  if (payload.is_object()) {
    auto it = payload.find("responseTimeoutMs");
    if (it != payload.end()) {
      if (it->is_number_unsigned()) return saturating_add(it->get<std::uint64_t>(), kBridgeGraceMs);
      if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        return saturating_add(static_cast<std::uint64_t>(it->get<std::int64_t>()), kBridgeGraceMs);
      }
    }
  }
  return kBridgeDefaultMs;
}

std::string confirm_unlock_message() { return "真实页面提交需要输入授权口令解锁"; }

ScriptText build_execution_script(const Json& payload, std::string_view id) {
  ScriptText out;
  std::string payload_text;
  try {
    Json page_payload = payload;
    if (page_payload.is_object()) page_payload.erase("authorization");
    payload_text = page_payload.dump();
  } catch (const std::exception& error) {
    out.error = std::string("执行参数编码失败: ") + error.what();
    return out;
  }
  const std::string id_text = quoted_id(id, out.error);
  if (!out.ok()) return out;
  const std::string& wrapper = execution_wrapper_script();
  const std::string& executor = executor_script();
  const std::string& markers = execution_markers();
  out.text.reserve(wrapper.size() + executor.size() + payload_text.size() + markers.size() + id_text.size() + 64);
  out.text.append("(").append(wrapper).append(")(globalThis,").append(id_text);
  out.text.append(",async()=>{const payload=").append(payload_text).append(";\n");
  out.text.append(executor).append("\n})\n// ").append(markers);
  return out;
}

namespace {

ScriptText result_script(std::string_view id, bool remove) {
  ScriptText out;
  const std::string id_text = quoted_id(id, out.error);
  if (out.ok()) out.text = "(" + execution_results_script() + ")(" + id_text + (remove ? ",true)" : ",false)");
  return out;
}

}  // namespace

ScriptText build_result_poll_script(std::string_view id) { return result_script(id, false); }

ScriptText build_result_removal_script(std::string_view id) { return result_script(id, true); }

struct ExecutionBridge::Execution {
  std::string label;
  std::shared_ptr<const std::string> script;
  std::shared_ptr<const std::string> poll;
  std::shared_ptr<const std::string> removal;
  std::uint64_t deadline_ms = 0;
};

ExecutionBridge::ExecutionBridge(host::Host& host, ExecutionTimings timings) : host_(host), timings_(std::move(timings)) {}

ExecutionBridge::~ExecutionBridge() {
  stopping_ = true;
  std::lock_guard<std::mutex> lock(threads_mutex_);
  for (auto& waiter : waiters_) {
    if (waiter.thread.joinable()) waiter.thread.join();
  }
}

void ExecutionBridge::execute(const GateState& gate, std::string_view profile_arg, std::string_view slot_arg,
                              const Json& payload, host::Reply reply) {
  auto refuse = [&reply](std::string text) { reply.send(Outcome::failure(std::move(text))); };
  if (!gate.accepted()) return refuse(std::string(kConsentRequiredMessage));
  const std::string_view profile = trim_white_space(profile_arg);
  const std::string_view slot = trim_white_space(slot_arg);
  if (!is_known_profile_id(profile) || !is_valid_slot(slot) || !names_window(payload, profile, slot)) {
    return refuse(std::string(kInvalidIdentityMessage));
  }
  // A reconciliation only reads the page, whatever the console's version;
  // the word is asked of it like of every other call.
  if (!is_reconcile(payload) && !text_equals(payload, "buildVersion", kAppVersion)) return refuse(version_message());
  if (!text_equals(payload, "authorization", live_authorization_word())) return refuse(confirm_unlock_message());
  const std::optional<std::string> label = require_real_page_window(host_, profile, slot);
  if (!label) return refuse(std::string(kWindowNotOpenMessage));

  const std::string id = next_execution_id();
  ScriptText script = build_execution_script(payload, id);
  if (!script.ok()) return refuse(script.error);
  ScriptText poll = build_result_poll_script(id);
  if (!poll.ok()) return refuse(poll.error);
  ScriptText removal = build_result_removal_script(id);
  if (!removal.ok()) return refuse(removal.error);
  auto execution = std::make_shared<Execution>();
  execution->label = *label;
  execution->script = std::make_shared<const std::string>(std::move(script.text));
  execution->poll = std::make_shared<const std::string>(std::move(poll.text));
  execution->removal = std::make_shared<const std::string>(std::move(removal.text));
  execution->deadline_ms = execution_deadline_ms(payload);
  start(std::move(execution), std::move(reply));
}

void ExecutionBridge::start(std::shared_ptr<Execution> execution, host::Reply reply) {
  join_finished();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    std::thread thread([this, execution, reply, finished] {
      Outcome outcome;
      try {
        outcome = run_page_execution(*execution);
      } catch (const std::exception& error) {
        outcome = Outcome::failure(std::string("真实页面执行线程异常: ") + error.what());
      }
      reply.send(outcome);
      finished->store(true);
    });
    waiters_.push_back({std::move(thread), finished});
  } catch (const std::system_error& error) {
    reply.send(Outcome::failure(std::string("真实页面执行线程异常: ") + error.what()));
  }
}

void ExecutionBridge::join_finished() {
  std::lock_guard<std::mutex> lock(threads_mutex_);
  auto done = std::stable_partition(waiters_.begin(), waiters_.end(), [](const Waiter& w) { return !w.finished->load(); });
  for (auto it = done; it != waiters_.end(); ++it) it->thread.join();
  waiters_.erase(done, waiters_.end());
}

Outcome ExecutionBridge::run_page_execution(const Execution& execution) {
  const milliseconds wait = timings_.deadline
                                ? timings_.deadline(execution.deadline_ms)
                                : milliseconds(std::min(execution.deadline_ms, kLongestWaitMs));
  auto sleep = [this](milliseconds pause) {
    if (timings_.sleep) {
      timings_.sleep(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
  };
  // A record the bridge has read final, or gives up on, leaves the page.
  auto remove_record = [this, &execution] {
    hand_over(host_, execution.label, execution.removal, [](const Outcome&) {}, [](const Outcome&) {});
  };

  auto injected = std::make_shared<OneShot<Outcome>>();
  auto claim = std::make_shared<HandOverClaim>();
  hand_over(
      host_, execution.label, execution.script, [injected](const Outcome& handed) { injected->send(handed); },
      [](const Outcome&) {}, claim);
  std::optional<Outcome> handed = injected->wait_until(Clock::now() + wait, stopping_);
  if (!handed) {
    if (claim->give_up()) return Outcome::failure("无法注入真实页面执行脚本: 主窗口未及时响应");
    // The main loop took the script just now: its hand-over ends at once.
    const std::atomic<bool> never{false};
    handed = injected->wait_until(Clock::time_point::max(), never);
  }
  if (!handed->ok) return Outcome::failure("无法注入真实页面执行脚本: " + handed->error);

  const auto deadline = Clock::now() + wait;
  // Whether the last poll that had its whole time got no answer.
  bool page_silent = false;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline || stopping_) {
      remove_record();
      return Outcome::failure(std::string(page_silent ? kPollTimeoutMessage : kExecutionTimeoutMessage));
    }
    auto answer = std::make_shared<OneShot<PollAnswer>>();
    hand_over(
        host_, execution.label, execution.poll,
        [answer](const Outcome& outcome) {
          if (!outcome.ok) answer->send({false, outcome, {}});
        },
        on_execution_poll_result(answer));
    const bool whole_slot = deadline - now >= timings_.answer_wait;
    std::optional<PollAnswer> got = answer->wait_until(std::min(deadline, now + timings_.answer_wait), stopping_);
    // An answer later than its slot is dropped and the page asked again:
    // only the deadline ends the wait.
    if (!got) {
      page_silent = page_silent || whole_slot;
      continue;
    }
    page_silent = false;
    if (!got->handed_over || !got->outcome.ok) {
      return Outcome::failure("无法读取真实页面执行结果: " + got->outcome.error);
    }
    if (!got->unreadable.empty()) return Outcome::failure("真实页面执行状态无法解析: " + got->unreadable);
    Json record;
    try {
      record = unwrap(got->outcome.value);
    } catch (const std::exception& error) {
      return Outcome::failure(std::string("真实页面执行状态无法解析: ") + error.what());
    }
    auto status = record.is_object() ? record.find("status") : record.end();
    const std::string state =
        record.is_object() && status != record.end() && status->is_string() ? status->get<std::string>() : "";
    if (state == "pending") {
      sleep(std::min(timings_.pending_pause, std::chrono::duration_cast<milliseconds>(deadline - Clock::now())));
      continue;
    }
    if (state == "done") {
      remove_record();
      return done_value(record);
    }
    if (state == "failed") {
      remove_record();
      auto error = record.find("error");
      if (error != record.end() && error->is_string()) return Outcome::failure(page_failure_text(error->get<std::string>()));
      return Outcome::failure(std::string(kExecutionFailedMessage));
    }
    return Outcome::failure(std::string(kRecordLostMessage));
  }
}

void add_execution_command(CommandTable& table, ExecutionBridge& bridge) {
  table.add("execute_platform_commands", [&bridge](CommandEnv& env, host::CommandCall& call) {
    std::string profile;
    std::string slot;
    Json payload;
    try {
      ArgReader args(call.name, call.args);
      profile = args.text("profile");
      slot = args.text("slot");
      payload = args.any("payload");
    } catch (const ArgumentError& error) {
      call.reply.send(Outcome::failure(error.what()));
      return;
    }
    bridge.execute(env.gate, profile, slot, payload, call.reply);
  });
}

}  // namespace zarn
