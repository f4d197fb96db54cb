// Start-up pieces that do not need a display.
#pragma once

#include <chrono>

#include "host/host.h"

namespace zarn {

// A later launch of the program raises the window `main`: restore, focus and
// show it, each request on its own. Nothing happens when `main` is not open.
void on_second_instance(host::Host& host);

// The main window is built hidden and shown when its page starts loading:
// the web view's processes are up then and the first frame follows within a
// few frames, where a window shown at once stays blank while they start. It
// is shown after `fallback` in any case, should no load ever start.
void show_main_window_on_load(host::Host& host, std::chrono::milliseconds fallback);

}  // namespace zarn
