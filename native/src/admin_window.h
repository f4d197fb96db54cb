// The admin window: the local page-entry editor in a window of its own,
// opened or brought forward by the command open_admin_window.
#pragma once

#include "command_dispatch.h"

namespace zarn {

inline constexpr std::string_view kAdminWindowLabel = "admin";

// The admin window's properties (label, embedded page, title, sizes).
host::WindowOptions admin_window_options();

// Builds the admin window, or focuses it when it is already open.
Outcome open_admin_window(CommandEnv& env);

void add_admin_window_command(CommandTable& table);

}  // namespace zarn
