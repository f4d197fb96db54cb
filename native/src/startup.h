// Start-up pieces that do not need a display.
#pragma once

#include "host/host.h"

namespace zarn {

// A later launch of the program raises the window `main`: restore, focus and
// show it, each request on its own. Nothing happens when `main` is not open.
void on_second_instance(host::Host& host);

}  // namespace zarn
