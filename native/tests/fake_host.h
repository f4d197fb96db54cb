// A host without a display: windows are names in a set, requests are recorded.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "host/host.h"

namespace zarn::testing {

class FakeHost : public host::Host {
 public:
  std::set<std::string, std::less<>> windows;
  std::vector<std::string> requests;  // "close:<label>", "focus:<label>", ...
  std::vector<host::WindowOptions> created;  // options of every window built
  std::string fail_close;             // when set, close_window fails with this text
  std::string fail_focus;             // when set, focus_window fails with this text
  std::string fail_create;            // when set, create_window fails with this text
  bool fail_unminimize = false;

  bool has_window(std::string_view label) const override { return windows.count(label) > 0; }
  host::Outcome create_window(const host::WindowOptions& options) override {
    if (!fail_create.empty()) return host::Outcome::failure(fail_create);
    if (!windows.insert(options.label).second) return host::Outcome::failure("window exists");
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
    return record("focus", label);
  }
  host::Outcome show_window(std::string_view label) override { return record("show", label); }
  host::Outcome navigate(std::string_view label, std::string_view) override { return record("navigate", label); }
  host::Outcome emit(std::string_view label, std::string_view event, const host::Json&) override {
    return record("emit:" + std::string(event), label);
  }
  void evaluate_script(std::string_view label, const std::string&,
                       std::function<void(const host::Outcome&)> done) override {
    record("evaluate", label);
    done(host::Outcome::success());
  }
  void add_page_load_listener(host::PageLoadListener) override {}
  void add_window_closed_listener(host::WindowClosedListener) override {}
  void run_on_main(std::function<void()> work) override { work(); }
  void exit_app(int code) override { requests.push_back("exit:" + std::to_string(code)); }

 private:
  host::Outcome record(const std::string& what, std::string_view label) {
    requests.push_back(what + ":" + std::string(label));
    return host::Outcome::success();
  }
};

}  // namespace zarn::testing
