// The snapshot pipeline of platform windows: a record at every page load, a
// snapshot of the page after every finished load and then every two seconds,
// each sent as `platform-page-snapshot` to the console window of the same
// profile and slot.
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <mutex>
#include <stdexcept>
#include <string>

#include "json_depth.h"
#include "lone_surrogates.h"
#include "login_address.h"
#include "page_eval_lock.h"
#include "page_scripts.h"
#include "platform_windows.h"
#include "window_identity.h"

namespace zarn {

namespace {

// The snapshot is the page's text (the page may even replace the script's
// JSON writer): a value nested thousands deep would exhaust the stack when
// it is copied or written out again, both of which recurse. A snapshot
// nests a few levels; deeper text is refused before it is parsed.
constexpr int kSnapshotMaxDepth = 256;

// A snapshot is a few hundred thousand characters at most (the script cuts
// the page's text at 120,000). A longer text, or a value that is no text at
// all, can only come from a page that changed the script's helpers; it is
// refused in the page, before it is copied out of it: reading and parsing
// tens of megabytes would hold up every window of the program each time.
constexpr std::size_t kSnapshotMaxLength = 500'000;

// The snapshot script, wrapped so that the page hands over its text only
// when it is a text of acceptable length. `typeof` and the length of a
// string are beyond the page's reach. Nor does anything the page throws
// leave it (a page that replaced the JSON writer throws what it likes,
// megabytes long, and its text is the page's code too): a throw is answered
// with a fixed refusal that never looks at the thrown value.
const std::string& guarded_snapshot_script() {
  static const std::string text =
      "(() => {\nlet snapshot;\ntry {\nsnapshot = (\n" + snapshot_script() +
      "\n);\n} catch {\nreturn { refused: \"exception\" };\n}\n"
      "if (typeof snapshot !== \"string\") return { refused: \"type\", type: typeof snapshot };\n"
      "if (snapshot.length > " + std::to_string(kSnapshotMaxLength) +
      ") return { refused: \"length\", length: snapshot.length };\nreturn snapshot;\n})()";
  return text;
}

// Takes the picker's pick out of the console's script world, where only the
// picker can have written it.
constexpr const char* kTakePickScript =
    "(() => { const pick = window.__zarnSelectorPick; window.__zarnSelectorPick = null;"
    " return pick === undefined ? null : pick; })()";

// Phases and page kinds of the records the program writes itself (a load
// started, a window that could not be built or was closed, a snapshot that
// failed). The snapshot script never writes them, nor any diagnostic: a page
// snapshot that does speaks for the program, e.g. to have the console take
// its open window for closed. The console's own word for a page that never
// answered is the program's too. The script writes phase and page kind as
// texts; anything else is refused, as the console would read a list of one
// word as that word.
bool speaks_for_the_program(const Json& record) {
  if (!record.is_object()) return false;
  static const std::set<std::string, std::less<>> kProgramPhases{"poll-error", "started", "timeout", "window-closed",
                                                                 "window-error"};
  static const std::set<std::string, std::less<>> kProgramPageKinds{"loading", "snapshot-error", "snapshot-timeout",
                                                                    "window-closed", "window-error"};
  auto names = [&record](const char* key, const std::set<std::string, std::less<>>& values) {
    auto it = record.find(key);
    if (it == record.end()) return false;
    return !it->is_string() || values.contains(it->get_ref<const std::string&>());
  };
  return record.contains("diagnostic") || names("phase", kProgramPhases) || names("pageKind", kProgramPageKinds);
}

// The guarded script answers with the snapshot's JSON text, which the host
// hands over as a JSON string: unwrapped once. Throws on anything else.
Json parse_snapshot(const Json& value) {
  if (value.is_object() && value.value("refused", "") == "length") {
    throw std::runtime_error("快照超过 " + std::to_string(kSnapshotMaxLength) + " 个字符");
  }
  if (value.is_object() && value.value("refused", "") == "exception") throw std::runtime_error("页面脚本抛出异常");
  if (!value.is_string()) throw std::runtime_error("快照不是文本");
  const std::string& text = value.get_ref<const std::string&>();
  if (nests_deeper_than(text, kSnapshotMaxDepth)) {
    throw std::runtime_error("JSON 嵌套超过 " + std::to_string(kSnapshotMaxDepth) + " 层");
  }
  Json record = Json::parse(replace_lone_surrogates(text));
  if (speaks_for_the_program(record)) throw std::runtime_error("快照冒充程序自身的状态");
  return record;
}

}  // namespace

void PlatformWindows::on_page_load(const std::string& label, host::PageLoad event, const std::string& url) {
  WindowPtr window = find(label);
  if (!window) return;  // not a platform window
  if (event == host::PageLoad::started) {
    end_calibration(*window);  // a load ends the picker in the page, and drops an unread pick
    emit_snapshot(*window, {{"diagnostic", "page-load-started"}, {"pageKind", "loading"}, {"phase", "started"}, {"url", url}});
  } else {
    if (!window->shown) show_first_time(window);
    Outcome dispatched = dispatch_snapshot(window, false);
    if (!dispatched.ok) {
      emit_snapshot(*window, {{"diagnostic", "eval-dispatch-error"},
                              {"domReadable", false},
                              {"error", "无法读取远程页面 DOM：" + dispatched.error},
                              {"pageKind", "snapshot-error"},
                              {"url", url}});
    }
  }
  start_poller_once(window);
}

void PlatformWindows::start_poller_once(const WindowPtr& window) {
  if (window->poller_started) return;
  window->poller_started = true;
  host_.run_later(timings_.poll_interval, [this, window] { poll(window); });
}

void PlatformWindows::poll(const WindowPtr& window) {
  if (!is_current(window) || !window->poller_running) return;
  Outcome dispatched = dispatch_snapshot(window, true);
  if (!dispatched.ok) {
    emit_snapshot(*window, {{"diagnostic", "poll-eval-error"},
                            {"domReadable", false},
                            {"error", "周期性 DOM 快照执行失败"},
                            {"pageKind", "snapshot-error"},
                            {"phase", "poll-error"}});
    // Not left marked as started: the next page load starts polling again.
    window->poller_started = false;
    return;
  }
  host_.run_later(timings_.poll_interval, [this, window] { poll(window); });
}

Outcome PlatformWindows::dispatch_snapshot(const WindowPtr& window, bool periodic) {
  if (window->calibration_role && !window->pick) take_pick(window);
  auto done = [this, window, periodic](const Outcome& result) { on_snapshot_result(window, periodic, result); };
  std::lock_guard<std::mutex> lock(page_eval_lock());
  return host_.evaluate_script(window->label, guarded_snapshot_script(), std::move(done));
}

void PlatformWindows::take_pick(const WindowPtr& window) {
  // Like the picker itself, handed over without the page-evaluation lock. A
  // failure is no loss: the next snapshot asks again.
  const std::uint64_t calibration = window->calibration;
  host_.evaluate_script(
      window->label, kTakePickScript,
      [this, window, calibration](const Outcome& result) {
        if (!is_current(window) || window->calibration != calibration || !window->calibration_role) return;
        if (!result.ok || !result.value.is_object()) return;
        const Json& pick = result.value;
        if (pick.value("role", Json()) == *window->calibration_role && pick.value("selector", Json()).is_string()) {
          window->pick = pick;
        }
      },
      host::ScriptWorld::console);
}

void PlatformWindows::on_snapshot_result(const WindowPtr& window, bool periodic, const Outcome& result) {
  if (!is_current(window)) return;  // the window is gone: a late answer is dropped
  Json record;
  bool parsed = false;
  try {
    if (!result.ok) throw std::runtime_error(result.error);
    record = parse_snapshot(result.value);
    parsed = true;
  } catch (const std::exception& error) {
    record = {{"domReadable", false},
              {"error", std::string("DOM 快照 JSON 无法解析：") + error.what()},
              {"pageKind", "snapshot-error"}};
    if (periodic) {
      record["diagnostic"] = "poll-json-error";
      record["phase"] = "poll-error";
    }
  }
  if (parsed && record.is_object()) {
    // The address comes from the view: a page that replaced the snapshot
    // script's helpers could otherwise claim to be the platform's page.
    Outcome current = host_.current_url(window->label);
    if (current.ok && current.value.is_string()) record["url"] = current.value;
  }
  if (window->profile == "page-4") send_back_to_login_page(window, record);
  carry_pick(window, record, parsed);
  emit_snapshot(*window, std::move(record));
}

void PlatformWindows::send_back_to_login_page(const WindowPtr& window, const Json& record) {
  if (!record.is_object() || record.value("loginState", Json()) != "login-required") return;
  // The origin comes from the address the view really shows, never from
  // the page's own report of it.
  Outcome current = host_.current_url(window->label);
  if (!current.ok || !current.value.is_string()) return;
  auto login_page = login_page_url(current.value.get<std::string>());
  if (login_page) host_.navigate(window->label, *login_page);  // a failure is ignored
}

void PlatformWindows::carry_pick(const WindowPtr& window, Json& record, bool page_snapshot) {
  if (!record.is_object()) return;
  if (page_snapshot && window->pick) {
    record["selectorPick"] = std::move(*window->pick);
    end_calibration(*window);
    return;
  }
  // What the page's own globals hold is never a pick: the picker keeps its
  // pick in the console's script world.
  if (auto pick = record.find("selectorPick"); pick != record.end()) *pick = nullptr;
}

void PlatformWindows::end_calibration(Window& window) {
  window.calibration_role.reset();
  window.pick.reset();
  ++window.calibration;
}

namespace {

// A page sets its own address (history.replaceState) and makes it megabytes
// long: it goes to the console with every snapshot, so it is cut short. The
// platform's origin and path come first and stay.
constexpr std::size_t kSnapshotUrlMaxLength = 8'192;

void cut_long_address(Json& record) {
  auto url = record.find("url");
  if (url == record.end() || !url->is_string()) return;
  std::string& text = url->get_ref<std::string&>();
  if (text.size() <= kSnapshotUrlMaxLength) return;
  std::size_t end = kSnapshotUrlMaxLength;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // between two characters
  text.resize(end);
}

}  // namespace

void PlatformWindows::emit_snapshot(const Window& window, Json record) {
  if (record.is_object()) cut_long_address(record);
  Json payload = {{"profile", window.profile}, {"slot", window.slot}, {"snapshot", std::move(record)}};
  // A console window that is not open misses the event; nothing else to do.
  host_.emit(window_label_for(window.profile, window.slot), kSnapshotEvent, payload);
}

}  // namespace zarn
