#include "profile_window.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

#include "app_config.h"
#include "window_identity.h"

namespace zarn {

namespace {

constexpr std::string_view kResultLost = "独立窗口创建结果丢失";

// The single-slot channel between the command and the builder on the main
// loop: one message, success or an error text. When the builder is dropped
// without having reported, the waiting command hears that the result is lost.
class BuildChannel {
 public:
  BuildChannel(host::Reply reply, std::string label) : reply_(std::move(reply)), label_(std::move(label)) {}
  BuildChannel(const BuildChannel&) = delete;
  BuildChannel& operator=(const BuildChannel&) = delete;
  ~BuildChannel() {
    if (!sent_) reply_.send(Outcome::failure(std::string(kResultLost)));
  }

  void succeed() {
    sent_ = true;
    reply_.send(Outcome::success({{"focused", false}, {"label", label_}, {"opened", true}}));
  }
  void fail(std::string error) {
    sent_ = true;
    reply_.send(Outcome::failure(std::move(error)));
  }

 private:
  host::Reply reply_;
  std::string label_;
  bool sent_ = false;
};

// Runs on the main loop, where the host builds windows.
void build_profile_window(host::Host& host, const host::WindowOptions& options, BuildChannel& channel) {
  Outcome built = host.create_window(options);
  if (!built.ok) {
    channel.fail("无法创建独立窗口: " + built.error);
    return;
  }
  channel.succeed();
}

void open_profile_window(CommandEnv& env, host::CommandCall& call) {
  std::string profile_arg;
  std::string slot_arg;
  try {
    ArgReader args(call.name, call.args);
    profile_arg = args.text("profile");
    slot_arg = args.text("slot");
  } catch (const ArgumentError& error) {
    call.reply.send(Outcome::failure(error.what()));
    return;
  }
  if (!env.gate.accepted()) {
    call.reply.send(Outcome::failure(std::string(kConsentRequiredMessage)));
    return;
  }
  std::string_view profile = trim_white_space(profile_arg);
  std::string_view slot = trim_white_space(slot_arg);
  auto resolved = profile_window_context(profile, slot);
  if (auto* error = std::get_if<std::string>(&resolved)) {
    call.reply.send(Outcome::failure(*error));
    return;
  }
  const ProfileWindowContext& context = std::get<ProfileWindowContext>(resolved);

  // An open window is only brought forward: never navigated again, its
  // context never replaced.
  if (env.host.has_window(context.label)) {
    Outcome focused = env.host.focus_window(context.label);
    if (!focused.ok) {
      call.reply.send(Outcome::failure("无法聚焦已有窗口: " + focused.error));
      return;
    }
    call.reply.send(Outcome::success({{"focused", true}, {"label", context.label}, {"opened", false}}));
    return;
  }

  host::WindowOptions options;
  options.label = context.label;
  options.url = app_url(context.url);
  options.title = profile_window_title(profile, slot);
  options.width = kConsoleWindowWidth;
  options.height = kConsoleWindowHeight;
  options.min_width = kConsoleWindowMinWidth;
  options.min_height = kConsoleWindowMinHeight;
  options.init_scripts = {context.init_script};  // the host places them into the top frame only

  auto channel = std::make_shared<BuildChannel>(call.reply, context.label);
  host::Host& host = env.host;
  host.run_on_main([&host, options = std::move(options), channel] { build_profile_window(host, options, *channel); });
}

}  // namespace

namespace {

// A page as the console names it: "机器人页面" for page-1, "1号页面" for
// page-new-home, "<n>号页面" for page-<n>.
std::string profile_display_name(std::string_view profile) {
  if (profile == "page-1") return "机器人页面";
  if (profile == "page-new-home") return "1号页面";
  std::string_view badge = profile.substr(0, 5) == "page-" ? profile.substr(5) : profile;
  bool number = !badge.empty() && std::all_of(badge.begin(), badge.end(), [](char c) { return c >= '0' && c <= '9'; });
  return std::string(badge) + (number ? "号页面" : "页面");
}

}  // namespace

std::string profile_window_title(std::string_view profile, std::string_view slot) {
  return "Zarn策略台 - " + profile_display_name(profile) + " / " + (slot == "main" ? std::string("主窗口") : std::string(slot));
}

void add_profile_window_command(CommandTable& table) { table.add("open_profile_window", open_profile_window); }

}  // namespace zarn
