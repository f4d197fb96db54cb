// The desktop host over GTK 3 and WebKitGTK: windows with web views on one
// GTK main loop, the embedded web files under the application scheme, the
// script API and the command channel of the application's own pages.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/embedded_files.h"
#include "host/host.h"

namespace zarn::host {

class GtkHost final : public Host {
 public:
  struct Options {
    EmbeddedFileTable files;
    std::filesystem::path default_data_dir;
    std::filesystem::path default_cache_dir;
    std::function<void(CommandCall)> command_handler;
    // End-to-end builds only: receives what a test page reports.
    std::function<void(const std::string&)> test_report;
    // Speech of the application's pages: when set, their `speechSynthesis`
    // sends each text here (window label, {op, text}) and waits for the reply.
    std::function<void(const std::string& label, const Json& message, Reply reply)> speech_handler;
    // Where a download went once it is complete (its file in the download folder).
    std::function<void(const std::filesystem::path&)> download_saved;
    // End-to-end builds only: every connection but those to 127.0.0.1 goes
    // through this proxy, and the certificate (PEM) is accepted for the hosts
    // named, so the test's own services stand in for the ones outside.
    std::string test_proxy;
    std::string test_tls_certificate;
    std::vector<std::string> test_tls_hosts;
  };

  // gtk_init must have succeeded before.
  explicit GtkHost(Options options);
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  bool has_window(std::string_view label) const override;
  Outcome create_window(const WindowOptions& options) override;
  Outcome close_window(std::string_view label) override;
  Outcome unminimize_window(std::string_view label) override;
  Outcome focus_window(std::string_view label) override;
  Outcome show_window(std::string_view label) override;
  Outcome navigate(std::string_view label, std::string_view url) override;
  Outcome current_url(std::string_view label) override;
  Outcome is_window_visible(std::string_view label) override;
  Outcome emit(std::string_view label, std::string_view event, const Json& payload) override;
  Outcome evaluate_script(std::string_view label, const std::string& script,
                          std::function<void(const Outcome&)> done,
                          ScriptWorld world = ScriptWorld::page) override;
  void add_page_load_listener(PageLoadListener listener) override;
  void add_window_closed_listener(WindowClosedListener listener) override;
  void run_on_main(std::function<void()> work) override;
  void run_later(std::chrono::milliseconds delay, std::function<void()> work) override;
  void exit_app(int code) override;

  // End-to-end builds only: a script placed into every application window
  // built from now on, after its own, so a test can watch and drive its pages.
  void add_test_script(std::string source);
  // End-to-end builds only: writes what the window's web view shows as a PNG
  // file; `done` gets the outcome.
  void snapshot_png(std::string_view label, const std::filesystem::path& file,
                    std::function<void(const Outcome&)> done);
  // Ends the window's web process, as a renderer crash does.
  Outcome end_web_process(std::string_view label);

  // Runs the main loop until the last window is gone or an exit is asked
  // for; answers the exit code (0 when the windows are gone).
  int run();
  // False once the loop is ending: the last window is gone or an exit is asked for.
  bool has_open_windows() const;

  struct Window;
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarn::host
