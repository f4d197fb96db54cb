/*
 * Opens the admin window or brings it forward on a page command, after the licence consent check.
 * The fixed label is the key: the host is asked for a window of that label, and one is built from
 * admin_window_options just when none exists, so a repeated command focuses the first window. Host
 * failures come back as error text with a prefix naming the step.
 */
#include "admin_window.h"

#include "app_config.h"

namespace zarn {

namespace {

// Exactly one of focused and opened is true, so the page can tell a new window from an existing
// one.
Json admin_window_result(bool opened) {
  return {{"focused", !opened}, {"label", std::string(kAdminWindowLabel)}, {"opened", opened}, {"route", "/admin"}};
}

}  // namespace

host::WindowOptions admin_window_options() {
  host::WindowOptions options;
  options.label = std::string(kAdminWindowLabel);
  options.url = app_url("admin/index.html");
  options.title = "Zarn 管理后台 · 本地 Mock";
  options.width = 1280;
  options.height = 820;
  options.min_width = 900;
  options.min_height = 600;
  // The host's default web-view data: the editor shares local storage with
  // the console windows, which follow its registry changes.
  options.data_dir.reset();
  options.app_window = true;
  options.visible = true;
  return options;
}

Outcome open_admin_window(CommandEnv& env) {
  if (!env.gate.accepted()) return Outcome::failure(std::string(kConsentRequiredMessage));
  const std::string label(kAdminWindowLabel);
  if (env.host.has_window(label)) {
    Outcome focused = env.host.focus_window(label);
    if (!focused.ok) return Outcome::failure("无法聚焦管理后台: " + focused.error);
    return Outcome::success(admin_window_result(false));
  }
  Outcome built = env.host.create_window(admin_window_options());
  if (!built.ok) return Outcome::failure("无法创建管理后台窗口: " + built.error);
  return Outcome::success(admin_window_result(true));
}

void add_admin_window_command(CommandTable& table) {
  table.add("open_admin_window", inline_command([](CommandEnv& env, const ArgReader&) { return open_admin_window(env); }));
}

}  // namespace zarn
