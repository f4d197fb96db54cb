// Platform windows: the windows that show a betting platform's member page
// for one account (profile and slot). Each has a data folder of its own, is
// built hidden and shown on its first finished load, reports every page load
// and a snapshot of its page every two seconds to the console window of the
// same identity, and lets the user calibrate a page selector by pointing.
//
// Everything here runs on the host's main loop; the state needs no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command_dispatch.h"
#include "gate_state.h"
#include "host/host.h"

namespace zarn {

inline constexpr std::string_view kSnapshotEvent = "platform-page-snapshot";
inline constexpr std::string_view kLoginWindowTitlePrefix = "Zarn 人工登录 - ";

struct PlatformWindowTimings {
  std::chrono::milliseconds poll_interval{2000};
  std::chrono::milliseconds follow_up_delay{8000};
};

// The account-session folder of a profile and slot under the application's
// data folder. Every slot, "main" included, gets its own: a platform login
// never shares the console's web-view data.
std::filesystem::path account_session_dir(const std::filesystem::path& data_dir, std::string_view profile,
                                          std::string_view slot);

class PlatformWindows {
 public:
  // Registers the page-load and window-closed listeners on the host.
  PlatformWindows(host::Host& host, PlatformWindowTimings timings = {});
  PlatformWindows(const PlatformWindows&) = delete;
  PlatformWindows& operator=(const PlatformWindows&) = delete;

  // open_platform_login_window, after its arguments were read.
  Outcome open_login_window(const GateState& gate, const AppPaths& paths, std::string_view profile,
                            std::string_view slot, std::string_view login_url, std::string_view title);
  // pick_platform_selector, after its arguments were read.
  Outcome pick_selector(const GateState& gate, std::string_view profile, std::string_view slot,
                        std::string_view role);

 private:
  struct Window {
    std::string label, profile, slot;
    bool built = false;           // false while its build waits for the main loop
    bool shown = false;           // shown and focused once; later loads leave the focus alone
    bool poller_started = false;  // one poller at a time
    bool poller_running = true;   // cleared when the window is destroyed
    std::optional<std::string> calibration_role;  // a pick the user asked for and has not got yet
    std::uint64_t calibration = 0;  // counts calibrations started and page loads that ended one
    std::optional<Json> pick;       // the picker's pick, taken from the page, for the next snapshot
  };
  using WindowPtr = std::shared_ptr<Window>;
  struct BuildRequest {
    std::string address;
    std::string title;
    std::filesystem::path data_dir;
    bool direct_connections = false;
  };

  WindowPtr find(std::string_view label) const;
  bool is_current(const WindowPtr& window) const;

  // Window lifecycle.
  void build(const WindowPtr& window, const BuildRequest& request);
  void follow_up(const WindowPtr& window);
  void on_window_closed(const std::string& label);
  void show_first_time(const WindowPtr& window);

  // Snapshot pipeline.
  void on_page_load(const std::string& label, host::PageLoad event, const std::string& url);
  void start_poller_once(const WindowPtr& window);
  void poll(const WindowPtr& window);
  Outcome dispatch_snapshot(const WindowPtr& window, bool periodic);
  void on_snapshot_result(const WindowPtr& window, bool periodic, const Outcome& result);
  void send_back_to_login_page(const WindowPtr& window, const Json& record);
  void take_pick(const WindowPtr& window);
  void carry_pick(const WindowPtr& window, Json& record, bool page_snapshot);
  void end_calibration(Window& window);
  void emit_snapshot(const Window& window, Json record);

  host::Host& host_;
  PlatformWindowTimings timings_;
  std::map<std::string, WindowPtr, std::less<>> windows_;
};

// Adds open_platform_login_window and pick_platform_selector to the table.
void add_platform_window_commands(CommandTable& table, PlatformWindows& windows);

}  // namespace zarn
