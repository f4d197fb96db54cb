// Further console windows: `open_profile_window` brings an open console
// window of a profile and slot forward, or builds a new one on the main loop.
#pragma once

#include <string>
#include <string_view>

#include "command_dispatch.h"

namespace zarn {

inline constexpr int kConsoleWindowWidth = 1440;
inline constexpr int kConsoleWindowHeight = 920;
inline constexpr int kConsoleWindowMinWidth = 960;
inline constexpr int kConsoleWindowMinHeight = 640;

// "Zarn策略台 - <page's display name> / <slot>" ("主窗口" for main), e.g.
// "Zarn策略台 - 1号页面 / account-2".
std::string profile_window_title(std::string_view profile, std::string_view slot);

void add_profile_window_command(CommandTable& table);

}  // namespace zarn
