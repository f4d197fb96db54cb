// The commands the dispatcher answers itself: application information,
// agreement consent, the recipe batch and closing a platform window.
#include "app_config.h"
#include "command_dispatch.h"
#include "recipe_batch.h"
#include "window_identity.h"

namespace zarn {

namespace {

Outcome app_info(CommandEnv& env, const ArgReader&) {
  // Without consent even the build information is withheld, and the page gets the consent error in
  // place of a value.
  if (!env.gate.accepted()) return Outcome::failure(std::string(kConsentRequiredMessage));
  return Outcome::success({
      {"build", std::string(kAppVersion)},
      {"product", std::string(kPackageName)},
      {"source", "native"},
  });
}

Outcome accept_eula(CommandEnv& env, const ArgReader& args) {
  bool agreed = args.boolean("agreed");
  // The gate is set before the refusal below, so agreed=false also withdraws a consent given
  // earlier, and the gated commands here fail again.
  env.gate.set(agreed);
  if (!agreed) return Outcome::failure("未同意最终用户许可协议");
  return Outcome::success({{"accepted", true}, {"scope", "process"}, {"source", "local-mock"}});
}

Outcome read_recipe_batch_command(CommandEnv& env, const ArgReader&) {
  if (!env.gate.accepted()) return Outcome::failure(std::string(kConsentRequiredMessage));
  return read_recipe_batch(recipe_candidate_dirs(env.paths));
}

Outcome close_platform_login_window(CommandEnv& env, const ArgReader& args) {
  std::string profile_arg = args.text("profile");
  std::string slot_arg = args.text("slot");
  if (!env.gate.accepted()) return Outcome::failure(std::string(kConsentRequiredMessage));
  // The trimmed results are views, so the two argument strings stay alive as locals until the
  // label is built.
  std::string_view profile = trim_white_space(profile_arg);
  std::string_view slot = trim_white_space(slot_arg);
  if (!is_known_profile_id(profile) || !is_valid_slot(slot)) {
    return Outcome::failure(std::string(kInvalidIdentityMessage));
  }
  // The label comes from the trimmed values, so " a " and "a" as slot lead to the same window.
  std::string label = platform_window_label_for(profile, slot);
  // A window that is not there counts as success with closed=false, so closing twice is no error.
  if (!env.host.has_window(label)) return Outcome::success({{"closed", false}, {"label", label}});
  Outcome closed = env.host.close_window(label);
  if (!closed.ok) return Outcome::failure("无法关闭旧真实页面窗口: " + closed.error);
  return Outcome::success({{"closed", true}, {"label", label}});
}

}  // namespace

void add_inline_commands(CommandTable& table) {
  table.add("app_info", inline_command(app_info));
  // The one handler here that does not check the gate, since it is the one that opens it.
  table.add("accept_eula", inline_command(accept_eula));
  table.add("read_recipe_batch", inline_command(read_recipe_batch_command));
  table.add("close_platform_login_window", inline_command(close_platform_login_window));
}

}  // namespace zarn
