// Selector calibration: places the picker into an open platform window's
// page, where the user points at the element that plays a role. The pick
// is taken from the page and comes back with the next snapshot.
#include <array>
#include <exception>

#include "page_scripts.h"
#include "platform_windows.h"
#include "window_identity.h"

namespace zarn {

namespace {

constexpr std::array<std::string_view, 4> kRoles{"result", "messages", "input", "send"};

}  // namespace

Outcome PlatformWindows::pick_selector(const GateState& gate, std::string_view profile_arg, std::string_view slot_arg,
                                       std::string_view role_arg) {
  if (!gate.accepted()) return Outcome::failure(std::string(kConsentRequiredMessage));
  std::string profile(trim_white_space(profile_arg));
  std::string slot(trim_white_space(slot_arg));
  std::string role(trim_white_space(role_arg));
  if (!is_known_profile_id(profile) || !is_valid_slot(slot)) return Outcome::failure(std::string(kInvalidIdentityMessage));
  bool known_role = false;
  for (auto r : kRoles) known_role = known_role || role == r;
  if (!known_role) return Outcome::failure("页面校准字段无效");

  std::string label = platform_window_label_for(profile, slot);
  WindowPtr window = find(label);
  if (!window || !window->built || !host_.has_window(label)) return Outcome::failure("请先打开人工登录容器");

  std::string role_literal;
  try {
    role_literal = Json(role).dump();
  } catch (const std::exception& error) {
    return Outcome::failure(std::string("校准字段编码失败: ") + error.what());
  }
  // The picker runs in the console's own script world, out of the page's
  // reach: the page can neither write its pick nor call its listeners with
  // events of its own making. It only touches its banner, outlines and the
  // pick global there: it is handed over without the page-evaluation lock,
  // and its value is not read.
  std::string script = "(" + selector_picker_script() + ")( " + role_literal + " )";
  Outcome dispatched = host_.evaluate_script(label, script, [](const Outcome&) {}, host::ScriptWorld::console);
  if (!dispatched.ok) return Outcome::failure("无法启动页面校准：" + dispatched.error);
  end_calibration(*window);  // a pick of an earlier calibration is not this one's
  window->calibration_role = role;
  return Outcome::success({{"profile", profile}, {"role", role}, {"slot", slot}, {"started", true}});
}

}  // namespace zarn
