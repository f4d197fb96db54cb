// A host without a display: windows are records in a map, requests are
// recorded, evaluations wait for the test to answer them, and delayed work
// runs when the test moves a fake clock on. Work handed to the main loop runs
// at once on the calling thread; evaluations may be handed over from another
// thread and taken by a test's page thread (take_evaluation).
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "page_eval_lock.h"

namespace zarn::testing {

class FakeHost : public host::Host {
 public:
  struct Window {
    host::WindowOptions options;
    bool visible = false;
    std::string url;
  };
  struct Evaluation {
    std::string label;
    std::string script;
    std::function<void(const host::Outcome&)> done;
    bool under_lock = false;  // whether the page-evaluation lock was held while it was handed over
    host::ScriptWorld world = host::ScriptWorld::page;
  };
  struct Emitted {
    std::string label;
    std::string event;
    host::Json payload;
  };

  std::map<std::string, Window, std::less<>> windows;
  std::vector<std::string> requests;  // "close:<label>", "focus:<label>", "navigate:<label> <url>", ...
  std::vector<host::WindowOptions> created;  // options of every window built
  std::vector<Evaluation> evaluations;  // handed over, not yet answered
  std::vector<Emitted> emitted;
  // When set, the request of that kind fails with this text.
  std::string fail_close, fail_create, fail_evaluate, fail_focus, fail_navigate, fail_visible;
  bool fail_unminimize = false;
  bool drop_main_work = false;        // run_on_main discards the work without running it

  void add_window(const std::string& label, bool visible = true) {
    Window window;
    window.options.label = label;
    window.visible = visible;
    windows[label] = window;
  }

  bool has_window(std::string_view label) const override { return windows.count(label) > 0; }
  host::Outcome create_window(const host::WindowOptions& options) override {
    if (!fail_create.empty()) return host::Outcome::failure(fail_create);
    if (windows.count(options.label)) return host::Outcome::failure("window exists");
    windows[options.label] = Window{options, options.visible, options.url};
    created.push_back(options);
    return record("create", options.label);
  }
  host::Outcome close_window(std::string_view label) override {
    if (!fail_close.empty()) return host::Outcome::failure(fail_close);
    windows.erase(std::string(label));
    return record("close", label);
  }
  host::Outcome unminimize_window(std::string_view label) override {
    if (fail_unminimize) return host::Outcome::failure("not minimised");
    return record("unminimize", label);
  }
  host::Outcome focus_window(std::string_view label) override {
    if (!fail_focus.empty()) return host::Outcome::failure(fail_focus);
    if (auto it = windows.find(label); it != windows.end()) it->second.visible = true;
    return record("focus", label);
  }
  host::Outcome show_window(std::string_view label) override {
    if (auto it = windows.find(label); it != windows.end()) it->second.visible = true;
    return record("show", label);
  }
  host::Outcome navigate(std::string_view label, std::string_view url) override {
    if (!fail_navigate.empty()) return host::Outcome::failure(fail_navigate);
    if (auto it = windows.find(label); it != windows.end()) it->second.url = std::string(url);
    return record("navigate", std::string(label) + " " + std::string(url));
  }
  host::Outcome current_url(std::string_view label) override {
    auto it = windows.find(label);
    if (it == windows.end()) return host::Outcome::failure("window not found");
    return host::Outcome::success(it->second.url);
  }
  host::Outcome is_window_visible(std::string_view label) override {
    auto it = windows.find(label);
    if (!fail_visible.empty() || it == windows.end()) return host::Outcome::failure("window not found");
    return host::Outcome::success(it->second.visible);
  }
  host::Outcome emit(std::string_view label, std::string_view event, const host::Json& payload) override {
    emitted.push_back({std::string(label), std::string(event), payload});
    if (!windows.count(label)) return host::Outcome::failure("window not found");
    return host::Outcome::success();
  }
  host::Outcome evaluate_script(std::string_view label, const std::string& script,
                                std::function<void(const host::Outcome&)> done,
                                host::ScriptWorld world = host::ScriptWorld::page) override {
    const bool under_lock = page_eval_lock_held();
    {
      std::lock_guard<std::mutex> lock(evaluation_mutex);
      if (!fail_evaluate.empty()) return host::Outcome::failure(fail_evaluate);
      if (!windows.count(label)) return host::Outcome::failure("window not found");
      record(world == host::ScriptWorld::console ? "evaluate-console-world" : "evaluate", label);
      evaluations.push_back({std::string(label), script, std::move(done), under_lock, world});
    }
    evaluation_added.notify_all();
    return host::Outcome::success();
  }
  void add_page_load_listener(host::PageLoadListener listener) override { load_listeners.push_back(listener); }
  void add_window_closed_listener(host::WindowClosedListener listener) override {
    closed_listeners.push_back(listener);
  }
  void run_on_main(std::function<void()> work) override {
    if (drop_main_work) return;
    {
      std::lock_guard<std::mutex> lock(main_work_mutex);
      if (hold_main_work) {
        held_main_work.push_back(std::move(work));
        return;
      }
    }
    work();
  }
  // Holds work handed to the main loop from now on (a main loop that is busy)
  // until run_held_main_work.
  void hold_main_loop() {
    std::lock_guard<std::mutex> lock(main_work_mutex);
    hold_main_work = true;
  }
  // Runs the work held so far and lets later work run at once again.
  void run_held_main_work() {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard<std::mutex> lock(main_work_mutex);
      hold_main_work = false;
      held.swap(held_main_work);
    }
    for (auto& work : held) work();
  }
  void run_later(std::chrono::milliseconds delay, std::function<void()> work) override {
    timers.push_back({now + delay, next_timer++, std::move(work)});
  }
  void exit_app(int code) override { requests.push_back("exit:" + std::to_string(code)); }

  // --- driving the fake -----------------------------------------------------

  // A page-load notification of a window, as the web view would send it.
  void page_load(const std::string& label, host::PageLoad event, const std::string& url) {
    if (auto it = windows.find(label); it != windows.end()) it->second.url = url;
    for (const auto& listener : std::vector(load_listeners)) listener(label, event, url);
  }
  // The window is destroyed (by the user or a close request).
  void destroy(const std::string& label) {
    windows.erase(label);
    for (const auto& listener : std::vector(closed_listeners)) listener(label);
  }
  // Answers the oldest waiting evaluation.
  void answer(const host::Outcome& outcome) {
    Evaluation evaluation = std::move(evaluations.front());
    evaluations.erase(evaluations.begin());
    evaluation.done(outcome);
  }
  // The oldest evaluation handed over, taken from the list; waits up to the
  // timeout for one.
  std::optional<Evaluation> take_evaluation(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(evaluation_mutex);
    if (!evaluation_added.wait_for(lock, timeout, [this] { return !evaluations.empty(); })) return std::nullopt;
    Evaluation evaluation = std::move(evaluations.front());
    evaluations.erase(evaluations.begin());
    return evaluation;
  }
  // Evaluations handed over from now on fail with this text (any thread).
  void fail_evaluations(const std::string& text) {
    std::lock_guard<std::mutex> lock(evaluation_mutex);
    fail_evaluate = text;
  }
  // Moves the clock on, running delayed work that falls due, in order.
  void advance(std::chrono::milliseconds by) {
    auto until = now + by;
    for (;;) {
      auto due = timers.end();
      for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->at <= until && (due == timers.end() || it->at < due->at || (it->at == due->at && it->seq < due->seq))) {
          due = it;
        }
      }
      if (due == timers.end()) break;
      now = due->at;
      auto work = std::move(due->work);
      timers.erase(due);
      work();
    }
    now = until;
  }
  // Snapshot events sent so far (payloads of "platform-page-snapshot").
  std::vector<host::Json> snapshots() const {
    std::vector<host::Json> out;
    for (const auto& e : emitted) {
      if (e.event == "platform-page-snapshot") out.push_back(e.payload);
    }
    return out;
  }

  // Asked from another thread: the lock's own thread may not test it.
  static bool page_eval_lock_held() {
    bool free = false;
    std::thread probe([&] {
      free = page_eval_lock().try_lock();
      if (free) page_eval_lock().unlock();
    });
    probe.join();
    return !free;
  }

  std::chrono::milliseconds now{0};
  std::mutex main_work_mutex;  // guards hold_main_work and held_main_work
  bool hold_main_work = false;
  std::vector<std::function<void()>> held_main_work;
  std::mutex evaluation_mutex;  // guards evaluations, fail_evaluate and requests of evaluations
  std::condition_variable evaluation_added;

 private:
  struct Timer {
    std::chrono::milliseconds at;
    int seq;
    std::function<void()> work;
  };
  std::vector<Timer> timers;
  int next_timer = 0;
  std::vector<host::PageLoadListener> load_listeners;
  std::vector<host::WindowClosedListener> closed_listeners;

  host::Outcome record(const std::string& what, std::string_view label) {
    requests.push_back(what + ":" + std::string(label));
    return host::Outcome::success();
  }
};

}  // namespace zarn::testing
