#include "startup.h"

namespace zarn {

void on_second_instance(host::Host& host) {
  if (!host.has_window("main")) return;
  // Each result is ignored: a failing request does not stop the next one.
  host.unminimize_window("main");
  host.focus_window("main");
  host.show_window("main");
}

}  // namespace zarn
