// Start-up: single-instance guard, consent flag, command dispatcher, the
// configured main window, then the event loop for the rest of the process.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

#include "admin_window.h"
#include "alert_speech.h"
#include "app_config.h"
#include "command_dispatch.h"
#include "execution_bridge.h"
#include "gate_state.h"
#include "host/embedded_files.h"
#include "host/gtk_host.h"
#include "host/single_instance.h"
#include "platform_windows.h"
#include "profile_window.h"
#include "startup.h"
#include "update_package.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRunFailure = "error while running Zarn unified desktop console";

std::optional<fs::path> program_dir() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

zarn::AppPaths installation_paths(const fs::path& data_dir) {
  zarn::AppPaths paths;
  paths.data_dir = data_dir;
  paths.exe_dir = program_dir();
  // An installed copy keeps its data files under <prefix>/share/<package>.
  if (paths.exe_dir) paths.resource_dir = paths.exe_dir->parent_path() / "share" / std::string(zarn::kPackageName);
  return paths;
}

std::string working_dir() {
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  return error ? std::string() : cwd.string();
}

#ifdef ZARN_E2E_BUILD
// End-to-end builds: the test names the embedded page to open and reads what
// the page reports on standard output.
std::string e2e_start_path(std::string fallback) {
  const char* page = std::getenv("ZARN_E2E_PAGE");
  return page && *page ? std::string(page) : fallback;
}
void e2e_report(const std::string& line) {
  std::cout << "E2E " << line << std::endl;
}
// A point of the start-up, in milliseconds since the epoch, for the start-up
// measurements.
void e2e_mark(const char* name, gint64 at_us = g_get_real_time()) {
  e2e_report(nlohmann::json{{"mark", name}, {"at", static_cast<double>(at_us) / 1000.0}}.dump());
}
// The embedded script the test places into every console window, if any.
std::vector<std::string> e2e_probe_scripts() {
  const char* path = std::getenv("ZARN_E2E_PROBE");
  if (!path || !*path) return {};
  const zarn::host::EmbeddedFile* file = zarn::host::embedded_web_files().find(path);
  if (!file) {
    std::cerr << "e2e probe not embedded: " << path << std::endl;
    return {};
  }
  return {std::string(reinterpret_cast<const char*>(file->data), file->size)};
}
// Spoken alerts are recorded into this folder instead of played.
std::optional<fs::path> e2e_speech_capture_dir() {
  const char* dir = std::getenv("ZARN_E2E_SPEECH_DIR");
  return dir && *dir ? std::optional<fs::path>(dir) : std::nullopt;
}

// The test drives the program through its standard input, one JSON request
// a line: {"id", "eval": script, "window": label} evaluates a script in a
// window, {"id", "snapshot": label, "file": path} writes what a window shows
// as a PNG. Each answer is a report {"control": id, "ok", "value"|"error"}.
void answer_control(const zarn::host::Json& id, const zarn::host::Outcome& outcome) {
  zarn::host::Json answer{{"control", id}, {"ok", outcome.ok}};
  if (outcome.ok) answer["value"] = outcome.value;
  else answer["error"] = outcome.error;
  e2e_report(answer.dump());
}

void handle_control_line(zarn::host::GtkHost& host, const std::string& line) {
  zarn::host::Json request = zarn::host::Json::parse(line, nullptr, false);
  if (!request.is_object() || !request.contains("id")) return;
  const zarn::host::Json id = request["id"];
  const std::string window = request.value("window", std::string("main"));
  if (request.contains("eval") && request["eval"].is_string()) {
    auto handed = host.evaluate_script(window, request["eval"].get<std::string>(),
                                       [id](const zarn::host::Outcome& outcome) { answer_control(id, outcome); });
    if (!handed.ok) answer_control(id, handed);
  } else if (request.contains("snapshot") && request["snapshot"].is_string()) {
    host.snapshot_png(request["snapshot"].get<std::string>(), request.value("file", std::string()),
                      [id](const zarn::host::Outcome& outcome) { answer_control(id, outcome); });
  } else {
    answer_control(id, zarn::host::Outcome::failure("unknown control request"));
  }
}

void listen_for_control(zarn::host::GtkHost& host) {
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_channel_set_encoding(input, nullptr, nullptr);
  g_io_add_watch(
      input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
        gchar* text = nullptr;
        gsize length = 0;
        GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
        if (status == G_IO_STATUS_NORMAL && text) handle_control_line(*static_cast<zarn::host::GtkHost*>(data), text);
        g_free(text);
        return status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN ? TRUE : FALSE;
      },
      &host);
  g_io_channel_unref(input);
}

// The test's stand-ins for the services outside: a proxy that every
// connection but those to 127.0.0.1 takes, and the certificate its HTTPS
// services show for the hosts named (ZARN_E2E_TLS_HOSTS, comma-separated).
void e2e_network(zarn::host::GtkHost::Options& options) {
  const char* proxy = std::getenv("ZARN_E2E_PROXY");
  if (proxy) options.test_proxy = proxy;
  const char* certificate = std::getenv("ZARN_E2E_TLS_CERTIFICATE");
  const char* hosts = std::getenv("ZARN_E2E_TLS_HOSTS");
  if (!certificate || !hosts) return;
  gchar* pem = nullptr;
  if (!g_file_get_contents(certificate, &pem, nullptr, nullptr)) return;
  options.test_tls_certificate = pem;
  g_free(pem);
  std::string list = hosts;
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) options.test_tls_hosts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
}

// The longest wait for a page execution, when the test shortens it.
std::function<std::chrono::milliseconds(std::uint64_t)> e2e_execution_deadline() {
  const char* text = std::getenv("ZARN_E2E_EXECUTION_DEADLINE_MS");
  if (!text || !*text) return {};
  const std::uint64_t cap = std::strtoull(text, nullptr, 10);
  return [cap](std::uint64_t deadline) { return std::chrono::milliseconds(std::min(deadline, cap)); };
}
// The watch over the main window's page errors, from the test pages.
std::string e2e_page_error_watch() {
  const zarn::host::EmbeddedFile* file = zarn::host::embedded_web_files().find("e2e/page-errors.js");
  return file ? std::string(reinterpret_cast<const char*>(file->data), file->size) : std::string();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // The program reads no command-line arguments; a later copy only passes them on.
  std::vector<std::string> args(argv, argv + argc);
#ifdef ZARN_E2E_BUILD
  const gint64 entered_main = g_get_real_time();  // reported once this copy runs the console
#endif

  // The guard lives in the application's data folder, which holds what two
  // copies must never share: the web view's data with the workspaces and the
  // ledger of sent plans. Whatever session a launch comes from, one lock.
  const fs::path data_dir = fs::path(g_get_user_data_dir()) / std::string(zarn::kAppIdentifier);
  zarn::host::SingleInstanceGuard guard(data_dir / "instance");
  switch (guard.acquire({args, working_dir()})) {
    case zarn::host::SingleInstanceGuard::Role::first:
#ifdef ZARN_E2E_BUILD
      e2e_mark("main", entered_main);
#endif
      break;
    case zarn::host::SingleInstanceGuard::Role::later:
      return 0;
    case zarn::host::SingleInstanceGuard::Role::unguarded:
      std::cerr << kRunFailure << ": single-instance guard unavailable: " << guard.error() << std::endl;
      return 1;
    case zarn::host::SingleInstanceGuard::Role::unanswered:
      std::cerr << kRunFailure << ": " << guard.error() << std::endl;
      return 1;
  }

  zarn::WindowConfig main_window;
  try {
    main_window = zarn::main_window_config();
  } catch (const std::exception&) {
    std::cerr << "the generated Quend `Context` panicked during creation" << std::endl;
    return 101;
  }

  g_set_prgname(std::string(zarn::kPackageName).c_str());
  g_set_application_name(std::string(zarn::kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << kRunFailure << ": cannot open the display" << std::endl;
    return 1;
  }
#ifdef ZARN_E2E_BUILD
  e2e_mark("gtk-init");
#endif

  zarn::GateState gate;
  zarn::CommandTable commands;
  zarn::add_inline_commands(commands);
  zarn::add_profile_window_command(commands);
  zarn::UpdatePackages update_packages(zarn::UpdatePackageOptions{
      g_get_tmp_dir(),
      [](std::error_code& error) { return fs::read_symlink("/proc/self/exe", error); },
      getpid(),
  });
  zarn::add_update_commands(commands, update_packages);
  zarn::add_admin_window_command(commands);

  // Alert speech in Chinese for the console's pages (see alert_speech.h).
  zarn::AlertSpeech::Options speech_options;
  speech_options.program = zarn::AlertSpeech::find_program();
#ifdef ZARN_E2E_BUILD
  speech_options.capture_dir = e2e_speech_capture_dir();
  speech_options.on_captured = [](const std::string& text, const fs::path& file) {
    e2e_report(nlohmann::json{{"speechCaptured", text}, {"file", file.string()}}.dump());
  };
#endif
  zarn::AlertSpeech speech(std::move(speech_options));

  zarn::host::GtkHost::Options options{
      zarn::host::embedded_web_files(),
      data_dir / "webview",
      fs::path(g_get_user_cache_dir()) / std::string(zarn::kAppIdentifier) / "webview",
      {},
      {},
      {},
      {},
      {},
      {},
      {},
  };
  options.speech_handler = [&speech](const std::string& label, const nlohmann::json& message, zarn::host::Reply reply) {
    speech.handle_message(label, message, std::move(reply));
  };
  std::optional<zarn::CommandEnv> env;
  options.command_handler = [&](zarn::host::CommandCall call) {
    zarn::invoke_handler(commands, *env, std::move(call));
  };
#ifdef ZARN_E2E_BUILD
  options.test_report = e2e_report;
  options.download_saved = [](const fs::path& file) { e2e_report(nlohmann::json{{"downloadSaved", file.string()}}.dump()); };
  e2e_network(options);
  main_window.path = e2e_start_path(main_window.path);
#endif
  zarn::host::GtkHost host(std::move(options));
#ifdef ZARN_E2E_BUILD
  for (auto& probe : e2e_probe_scripts()) host.add_test_script(std::move(probe));
  listen_for_control(host);
#endif
  env.emplace(zarn::CommandEnv{host, gate, installation_paths(data_dir)});
  zarn::PlatformWindows platform_windows(host);
  host.add_window_closed_listener([&speech](const std::string& label) { speech.cancel(label); });
  zarn::add_platform_window_commands(commands, platform_windows);
  zarn::ExecutionTimings execution_timings;
#ifdef ZARN_E2E_BUILD
  execution_timings.deadline = e2e_execution_deadline();
#endif
  zarn::ExecutionBridge execution_bridge(host, std::move(execution_timings));
  zarn::add_execution_command(commands, execution_bridge);

  bool listening = guard.listen([&host] {
    // A copy whose last window is gone is ending: the launch waits for the lock.
    if (!host.has_open_windows()) return false;
#ifdef ZARN_E2E_BUILD
    e2e_report(R"({"secondInstance":true})");
#endif
    zarn::on_second_instance(host);
    return true;
  });
  if (!listening) std::cerr << "later launches cannot reach this copy: no instance socket" << std::endl;

  zarn::host::WindowOptions window;
  window.label = main_window.label;
  window.url = zarn::app_url(main_window.path);
  window.title = main_window.title;
  window.width = main_window.width;
  window.height = main_window.height;
  window.min_width = main_window.min_width;
  window.min_height = main_window.min_height;
#ifdef ZARN_E2E_BUILD
  window.init_scripts.push_back(e2e_page_error_watch());
#endif
#ifdef ZARN_E2E_BUILD
  e2e_mark("create-window");
  host.add_page_load_listener([](const std::string& label, zarn::host::PageLoad event, const std::string&) {
    if (label == "main") e2e_mark(event == zarn::host::PageLoad::started ? "load-started" : "load-finished");
  });
#endif
  zarn::host::Outcome created = host.create_window(window);
  if (!created.ok) {
    std::cerr << kRunFailure << ": " << created.error << std::endl;
    return 1;
  }
#ifdef ZARN_E2E_BUILD
  e2e_mark("window-created");
#endif
  return host.run();
}
