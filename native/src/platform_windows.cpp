// The login window command, the window builder, the follow-up that shows a
// window whose page is slow, and the end of a window.
#include "platform_windows.h"

#include <optional>
#include <system_error>

#include "login_address.h"
#include "page_scripts.h"
#include "window_identity.h"

namespace zarn {

namespace {

constexpr int kWidth = 1240, kHeight = 880, kMinWidth = 900, kMinHeight = 620;

// The answer for a window that is queued or still being built. "opened" is therefore no proof that
// creation succeeded; a later failure is reported through a snapshot.
Json new_window_result(const std::string& label) {
  return {{"focused", false}, {"label", label}, {"manual", true}, {"opened", true}};
}

// A slot's login lives in its own folder. A link there (to another slot's
// folder, or anywhere else) would share a login between slots or keep it
// outside the data folder: such a folder is refused, before anything is made
// through it.
std::optional<std::string> linked_session_folder(const std::filesystem::path& data_root,
                                                 const std::filesystem::path& session_dir) {
  // The walk starts at the data root but tests the parts below it, so the root itself may be a
  // link. For page-4 and slot "a" it tests account-sessions, then page-4, then a. symlink_status
  // looks at the link and not its target, and a part that doesn't exist yet counts as no link.
  std::filesystem::path walked = data_root;
  for (const auto& part : session_dir.lexically_relative(data_root)) {
    walked /= part;
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(walked, error))) {
      return "账号会话目录不能是符号链接: " + walked.string();
    }
  }
  return std::nullopt;
}

// Once made, the folder must lie inside the data folder.
std::optional<std::string> session_folder_outside(const std::filesystem::path& data_root,
                                                  const std::filesystem::path& session_dir) {
  std::error_code error;
  const std::filesystem::path root = std::filesystem::canonical(data_root, error);
  // If the root can't be resolved, the second call is skipped so that it can't clear the first
  // error.
  const std::filesystem::path folder = error ? std::filesystem::path() : std::filesystem::canonical(session_dir, error);
  const std::filesystem::path inside = folder.lexically_relative(root);
  // An empty relative path means the two have no common base, and a leading ".." means the folder
  // lies elsewhere. The emptiness test must come before begin() is read.
  if (error || inside.empty() || *inside.begin() == "..") {
    return "账号会话目录不在用户数据目录内: " + session_dir.string();
  }
  return std::nullopt;
}

}  // namespace

// Both names become path parts unchanged, so they must be checked beforehand, as open_login_window
// does.
std::filesystem::path account_session_dir(const std::filesystem::path& data_dir, std::string_view profile,
                                          std::string_view slot) {
  return data_dir / "account-sessions" / std::string(profile) / std::string(slot);
}

// Both listeners capture this object, so it must still exist whenever the host calls them.
PlatformWindows::PlatformWindows(host::Host& host, PlatformWindowTimings timings) : host_(host), timings_(timings) {
  host_.add_page_load_listener(
      [this](const std::string& label, host::PageLoad event, const std::string& url) { on_page_load(label, event, url); });
  host_.add_window_closed_listener([this](const std::string& label) { on_window_closed(label); });
}

PlatformWindows::WindowPtr PlatformWindows::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// Compares the object and not just the label. After a close and a reopen the label belongs to a
// new Window, and delayed work still holding the old one must not act on it.
bool PlatformWindows::is_current(const WindowPtr& window) const { return find(window->label) == window; }

// Checks consent, identity and address before touching windows or folders, so a refused request
// changes nothing. It then joins, reuses or queues a window for the label.
Outcome PlatformWindows::open_login_window(const GateState& gate, const AppPaths& paths, std::string_view profile_arg,
                                           std::string_view slot_arg, std::string_view login_url,
                                           std::string_view title_arg) {
  if (!gate.accepted()) return Outcome::failure(std::string(kConsentRequiredMessage));
  std::string profile(trim_white_space(profile_arg));
  std::string slot(trim_white_space(slot_arg));
  if (!is_known_profile_id(profile) || !is_valid_slot(slot)) return Outcome::failure(std::string(kInvalidIdentityMessage));
  LoginAddress address = check_login_address(profile, login_url);
  if (!address.ok()) return Outcome::failure(address.error);
  const bool page4 = profile == "page-4";
  std::string label = platform_window_label_for(profile, slot);

  // A second open while the first one's window is still being built joins it:
  // one window, and no error for the user.
  WindowPtr existing = find(label);
  // The joining request's address and title are dropped; the window opens with those of the first
  // request.
  if (existing && !existing->built) return Outcome::success(new_window_result(label));

  // An open page-4 window is sent to the requested address again, while the others keep their
  // current page and are just focused.
  if (host_.has_window(label)) {
    if (page4) {
      Outcome loaded = host_.navigate(label, address.address);
      if (!loaded.ok) return Outcome::failure("无法刷新4号页面入口: " + loaded.error);
    }
    Outcome focused = host_.focus_window(label);
    if (!focused.ok) return Outcome::failure("无法聚焦已有登录窗口: " + focused.error);
    // The host may have a window under this label without an entry here, hence the null test.
    if (existing) existing->shown = true;
    return Outcome::success({{"focused", true}, {"label", label}, {"manual", true}, {"opened", false}, {"refreshed", page4}});
  }

  std::string title(trim_white_space(title_arg));
  if (title.empty()) title = profile;
  if (!paths.data_dir) return Outcome::failure("无法定位账号会话目录: 用户数据目录未知");
  std::filesystem::path data_dir = account_session_dir(*paths.data_dir, profile, slot);
  // Must run before create_directories, which would follow a link and create folders at its
  // target.
  if (auto refusal = linked_session_folder(*paths.data_dir, data_dir)) return Outcome::failure(*refusal);
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error) return Outcome::failure("无法创建账号会话目录: " + error.message());
  // Must run after creation, because canonical fails on a path that doesn't exist.
  if (auto refusal = session_folder_outside(*paths.data_dir, data_dir)) return Outcome::failure(*refusal);

  auto window = std::make_shared<Window>();
  window->label = label;
  window->profile = profile;
  window->slot = slot;
  // Registered before the build is queued, so a second open in between finds the unbuilt entry and
  // joins it instead of queuing another build.
  windows_[label] = window;
  BuildRequest request{address.address, std::string(kLoginWindowTitlePrefix) + title, data_dir, page4};
  // Built after this command has answered, on the main loop.
  host_.run_later(std::chrono::milliseconds(0), [this, window, request] { build(window, request); });
  return Outcome::success(new_window_result(label));
}

void PlatformWindows::build(const WindowPtr& window, const BuildRequest& request) {
  // The entry may have been removed or replaced while this task waited in the queue.
  if (!is_current(window)) return;
  host::WindowOptions options;
  options.label = window->label;
  options.url = request.address;
  options.title = request.title;
  options.width = kWidth;
  options.height = kHeight;
  options.min_width = kMinWidth;
  options.min_height = kMinHeight;
  options.data_dir = request.data_dir;
  options.direct_connections = request.direct_connections;
  options.app_window = false;  // no script API, no commands from its pages
  // The page's order requests are counted from its first script on.
  options.init_scripts = {order_request_hook_script()};
  options.visible = false;     // shown on its first finished load or by the follow-up
  // Set before create_window because on_window_closed ignores unbuilt entries; a close arriving
  // during creation is then handled.
  window->built = true;
  Outcome built = host_.create_window(options);
  if (!built.ok) {
    // Removing the entry frees the label, so the next open starts a new build instead of finding a
    // window that was never made.
    windows_.erase(window->label);
    emit_snapshot(*window, {{"diagnostic", "window-build-error"},
                            {"domReadable", false},
                            {"error", "无法创建人工登录窗口：" + built.error},
                            {"pageKind", "window-error"},
                            {"phase", "window-error"}});
    return;
  }
  // The task shares ownership of the Window, so it can still compare it safely after the entry is
  // erased.
  host_.run_later(timings_.follow_up_delay, [this, window] { follow_up(window); });
}

void PlatformWindows::follow_up(const WindowPtr& window) {
  if (!is_current(window)) return;
  Outcome visible = host_.is_window_visible(window->label);
  // When the host can't tell whether the window is visible, nothing is shown.
  if (!visible.ok || visible.value == true) return;
  show_first_time(window);
}

void PlatformWindows::show_first_time(const WindowPtr& window) {
  // Failures are ignored: the window may be closing.
  host_.show_window(window->label);
  host_.focus_window(window->label);
  window->shown = true;
}

void PlatformWindows::on_window_closed(const std::string& label) {
  WindowPtr window = find(label);
  if (!window || !window->built) return;  // not ours, or already reported
  // The Window can outlive its entry through other holders, so the flag is cleared on the object
  // itself.
  window->poller_running = false;
  // The local pointer keeps the Window alive for the snapshot below. With the entry gone, a
  // follow-up still waiting fails its is_current check.
  windows_.erase(label);
  emit_snapshot(*window, {{"diagnostic", "platform-window-destroyed"},
                          {"error", "人工登录窗口已关闭"},
                          {"pageKind", "window-closed"},
                          {"phase", "window-closed"}});
}

// The handlers keep a reference to the windows object, so it must exist for as long as the table
// can run them.
void add_platform_window_commands(CommandTable& table, PlatformWindows& windows) {
  table.add("open_platform_login_window", inline_command([&windows](CommandEnv& env, const ArgReader& args) {
              std::string profile = args.text("profile");
              std::string slot = args.text("slot");
              std::string login_url = args.text("loginUrl");
              std::string title = args.text("title");
              return windows.open_login_window(env.gate, env.paths, profile, slot, login_url, title);
            }));
  table.add("pick_platform_selector", inline_command([&windows](CommandEnv& env, const ArgReader& args) {
              std::string profile = args.text("profile");
              std::string slot = args.text("slot");
              std::string role = args.text("role");
              return windows.pick_selector(env.gate, profile, slot, role);
            }));
}

}  // namespace zarn
