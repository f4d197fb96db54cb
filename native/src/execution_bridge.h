// The execution bridge: `execute_platform_commands` places the page executor
// with one batch's payload (or a read-only reconciliation) into the platform
// window of the same profile and slot, then polls the page's result store
// until the record is final or the deadline has passed, and answers the
// executor's result unchanged or one failure text. The bridge never reads the
// result: the console's adapter classifies it.
//
// The command's checks, the composition and the hand-over of the execution
// script run on the main loop; the wait for the result runs on a thread of
// its own, which hands each poll to the main loop under the page-evaluation
// lock and never holds the lock while it waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_dispatch.h"
#include "gate_state.h"
#include "host/host.h"

namespace zarn {

inline constexpr std::string_view kWindowNotOpenMessage = "真实页面窗口未打开";
inline constexpr std::string_view kExecutionTimeoutMessage = "真实页面执行脚本超时，未返回结果";
inline constexpr std::string_view kPollTimeoutMessage = "读取真实页面执行结果超时";
inline constexpr std::string_view kRecordLostMessage = "真实页面执行状态丢失，页面可能已刷新";
inline constexpr std::string_view kExecutionFailedMessage = "真实页面执行失败";

// Milliseconds since 1970-01-01 UTC; 0 when the clock is before it.
std::uint64_t now_millis();

// "exec-<milliseconds>-<n>", n from one process-wide counter that starts at 1.
std::string next_execution_id();

// 20 s for a reconciliation; otherwise the payload's `responseTimeoutMs` plus
// two minutes when it is a JSON integer of at least 0 (saturating), else 132 s.
std::uint64_t execution_deadline_ms(const host::Json& payload);

// The refusal of a live payload without the word; it never spells the word out.
std::string confirm_unlock_message();

struct ScriptText {
  std::string text;
  std::string error;  // set when the script could not be written
  bool ok() const { return error.empty(); }
};

// The wrapper called with the page's global object, the id and an async
// function that binds the payload (without the word: the page never needs
// it) and runs the executor; the marker line last.
ScriptText build_execution_script(const host::Json& payload, std::string_view id);
// An expression whose value is the JSON text of the id's record ("null" for
// none), or a short refusal {refused: "type" | "length" | "exception"} when
// the page's JSON writer gives no text or one longer than
// kResultRecordMaxLength, or when the page threw on the way.
ScriptText build_result_poll_script(std::string_view id);
// Deletes the id's record from the page's result store.
ScriptText build_result_removal_script(std::string_view id);

struct ExecutionTimings {
  std::chrono::milliseconds answer_wait{500};   // the longest wait for one poll's answer
  std::chrono::milliseconds pending_pause{60};  // the pause after a pending record
  // Turns an execution's deadline in milliseconds into the time waited (tests
  // shorten it); the deadline itself when not set.
  std::function<std::chrono::milliseconds(std::uint64_t)> deadline;
  // Sleeps between polls; std::this_thread::sleep_for when not set.
  std::function<void(std::chrono::milliseconds)> sleep;
};

class ExecutionBridge {
 public:
  explicit ExecutionBridge(host::Host& host, ExecutionTimings timings = {});
  // Ends the waits still running (their answers go nowhere) and joins them.
  ~ExecutionBridge();
  ExecutionBridge(const ExecutionBridge&) = delete;
  ExecutionBridge& operator=(const ExecutionBridge&) = delete;

  // execute_platform_commands after its arguments were read. Refusals are
  // answered at once; an execution is answered from its waiting thread.
  void execute(const GateState& gate, std::string_view profile, std::string_view slot, const host::Json& payload,
               host::Reply reply);

 private:
  struct Execution;
  void start(std::shared_ptr<Execution> execution, host::Reply reply);
  // Hands the execution script to the page and polls its record; runs on the
  // execution's own thread.
  host::Outcome run_page_execution(const Execution& execution);
  void join_finished();

  host::Host& host_;
  ExecutionTimings timings_;
  std::atomic<bool> stopping_{false};
  std::mutex threads_mutex_;
  struct Waiter {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Waiter> waiters_;
};

// Adds execute_platform_commands to the table.
void add_execution_command(CommandTable& table, ExecutionBridge& bridge);

}  // namespace zarn
