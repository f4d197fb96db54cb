// What the command logic needs from the desktop host: windows with web views
// looked up by label, events and script evaluation, page-load notices, and a
// way to hand work to the main loop. The GTK + WebKitGTK host implements it;
// tests use a fake.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::host {

using Json = nlohmann::json;

// A JSON value, or one error text.
struct Outcome {
  bool ok = true;
  Json value;
  std::string error;

  static Outcome success(Json value = nullptr) { return Outcome{true, std::move(value), {}}; }
  static Outcome failure(std::string error) { return Outcome{false, nullptr, std::move(error)}; }
};

// The host's own answers to a call it does not pass on.
inline std::string command_not_found_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}
inline std::string command_not_allowed_message(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

// The answer channel of one command call; only the first answer is delivered.
class Reply {
 public:
  explicit Reply(std::function<void(const Outcome&)> sink)
      : state_(std::make_shared<State>(std::move(sink))) {}
  void send(const Outcome& outcome) const {
    if (!state_->sent.exchange(true)) state_->sink(outcome);
  }
  bool sent() const { return state_->sent.load(); }

 private:
  struct State {
    explicit State(std::function<void(const Outcome&)> s) : sink(std::move(s)) {}
    std::atomic<bool> sent{false};
    std::function<void(const Outcome&)> sink;
  };
  std::shared_ptr<State> state_;
};

// An argument the page sent that has no JSON form here (a text holding a lone
// surrogate): the top-level key it sits under and why it cannot be read.
struct UnreadableArgument {
  std::string key;
  std::string detail;
};

// One call of a named command from a page of the application.
struct CommandCall {
  std::string window_label;
  std::string name;
  Json args;  // the page's argument object
  Reply reply;
  // Set when part of the arguments could not be read; args then lacks it.
  std::optional<UnreadableArgument> unreadable = std::nullopt;
};

struct WindowOptions {
  std::string label;
  std::string url;  // full address
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  // Web-view data folder (cookies kept on disk, local storage, cache); the
  // application's default one when empty. One data manager per folder.
  std::optional<std::filesystem::path> data_dir;
  // Every connection of the folder's data manager goes direct, never through
  // a proxy; otherwise the system's proxy settings apply.
  bool direct_connections = false;
  // Scripts placed into the top frame before the page's own scripts.
  std::vector<std::string> init_scripts;
  // Application windows get the script API and may call commands; other
  // windows (platform member pages) get neither.
  bool app_window = true;
  bool visible = true;
};

enum class PageLoad { started, finished };

// Where an evaluated script runs. `page`: beside the page's own scripts, with
// their globals. `console`: in a script world of the console's own that shares
// the page's document but none of its script globals or prototypes, so the
// page can neither see what runs there nor call or change it.
enum class ScriptWorld { page, console };

using PageLoadListener = std::function<void(const std::string& label, PageLoad event, const std::string& url)>;
using WindowClosedListener = std::function<void(const std::string& label)>;

// Call the methods on the main loop thread. From other threads, hand the work
// over with run_on_main (and wait on a future where a result is needed, never
// holding a lock the main thread takes). Reply::send may be called anywhere.
class Host {
 public:
  virtual ~Host() = default;

  // find_window_by_label
  virtual bool has_window(std::string_view label) const = 0;
  // Refused when a window with that label exists.
  virtual Outcome create_window(const WindowOptions& options) = 0;
  virtual Outcome close_window(std::string_view label) = 0;
  virtual Outcome unminimize_window(std::string_view label) = 0;
  virtual Outcome focus_window(std::string_view label) = 0;
  virtual Outcome show_window(std::string_view label) = 0;
  virtual Outcome navigate(std::string_view label, std::string_view url) = 0;
  // The address the window's web view shows (or is loading), as a JSON text.
  virtual Outcome current_url(std::string_view label) = 0;
  // Whether the window is shown, as a JSON boolean.
  virtual Outcome is_window_visible(std::string_view label) = 0;

  // Sends an event to the window's listeners of `__QUEND__.event.listen`.
  virtual Outcome emit(std::string_view label, std::string_view event, const Json& payload) = 0;
  // Hands a script to the window's top frame for evaluation and answers at
  // once whether it was handed over; `done` later gets its JSON result (or
  // the page's error), only when it was.
  virtual Outcome evaluate_script(std::string_view label, const std::string& script,
                                  std::function<void(const Outcome&)> done,
                                  ScriptWorld world = ScriptWorld::page) = 0;
  virtual void add_page_load_listener(PageLoadListener listener) = 0;
  // Called after a window is gone, whoever closed it.
  virtual void add_window_closed_listener(WindowClosedListener listener) = 0;

  // Runs work on the main loop thread (GTK is single-threaded).
  virtual void run_on_main(std::function<void()> work) = 0;
  // Runs work on the main loop once the delay has passed, never at once,
  // even with no delay. Work still waiting when the host ends is dropped.
  virtual void run_later(std::chrono::milliseconds delay, std::function<void()> work) = 0;

  // Asks the event loop to end the application with this exit code, after
  // the work already queued (such as a command's answer) has gone out.
  virtual void exit_app(int code) = 0;
};

}  // namespace zarn::host
