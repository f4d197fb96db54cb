// The snapshot pipeline of platform windows: a record at every page load, a
// snapshot of the page after every finished load and then every two seconds,
// each sent as `platform-page-snapshot` to the console window of the same
// profile and slot.
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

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

bool nests_deeper_than(const std::string& text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The script answers with the snapshot's JSON text, which the host hands
// over as a JSON string: unwrapped once. Throws on a text that is not JSON.
Json parse_snapshot(const Json& value) {
  if (!value.is_string()) return value;
  const std::string& text = value.get_ref<const std::string&>();
  if (nests_deeper_than(text, kSnapshotMaxDepth)) {
    throw std::runtime_error("JSON 嵌套超过 " + std::to_string(kSnapshotMaxDepth) + " 层");
  }
  return Json::parse(text);
}

}  // namespace

void PlatformWindows::on_page_load(const std::string& label, host::PageLoad event, const std::string& url) {
  WindowPtr window = find(label);
  if (!window) return;  // not a platform window
  if (event == host::PageLoad::started) {
    window->calibration_role.reset();  // a load ends the picker in the page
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
  auto done = [this, window, periodic](const Outcome& result) { on_snapshot_result(window, periodic, result); };
  std::lock_guard<std::mutex> lock(page_eval_lock());
  return host_.evaluate_script(window->label, snapshot_script(), std::move(done));
}

void PlatformWindows::on_snapshot_result(const WindowPtr& window, bool periodic, const Outcome& result) {
  if (!is_current(window)) return;  // the window is gone: a late answer is dropped
  Json record;
  try {
    if (!result.ok) throw std::runtime_error(result.error);
    record = parse_snapshot(result.value);
  } catch (const std::exception& error) {
    record = {{"domReadable", false},
              {"error", std::string("DOM 快照 JSON 无法解析：") + error.what()},
              {"pageKind", "snapshot-error"}};
    if (periodic) {
      record["diagnostic"] = "poll-json-error";
      record["phase"] = "poll-error";
    }
  }
  if (window->profile == "page-4") send_back_to_login_page(window, record);
  keep_only_requested_pick(window, record);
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

void PlatformWindows::keep_only_requested_pick(const WindowPtr& window, Json& record) {
  if (!record.is_object()) return;
  auto pick = record.find("selectorPick");
  if (pick == record.end() || pick->is_null()) return;
  const bool requested = window->calibration_role && pick->is_object() &&
                         pick->value("role", Json()) == *window->calibration_role;
  if (requested) {
    window->calibration_role.reset();
  } else {
    *pick = nullptr;  // a pick nobody asked for (or a page's own) goes no further
  }
}

void PlatformWindows::emit_snapshot(const Window& window, Json record) {
  Json payload = {{"profile", window.profile}, {"slot", window.slot}, {"snapshot", std::move(record)}};
  // A console window that is not open misses the event; nothing else to do.
  host_.emit(window_label_for(window.profile, window.slot), kSnapshotEvent, payload);
}

}  // namespace zarn
