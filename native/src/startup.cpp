#include "startup.h"

#include <memory>

namespace zarn {

void on_second_instance(host::Host& host) {
  if (!host.has_window("main")) return;
  // Each result is ignored: a failing request does not stop the next one.
  host.unminimize_window("main");
  host.focus_window("main");
  host.show_window("main");
}

void show_main_window_on_load(host::Host& host, std::chrono::milliseconds fallback) {
  auto shown = std::make_shared<bool>(false);
  auto show = [&host, shown] {
    if (*shown) return;
    *shown = true;
    host.show_window("main");
  };
  host.add_page_load_listener([show](const std::string& label, host::PageLoad event, const std::string&) {
    if (label == "main" && event == host::PageLoad::started) show();
  });
  host.run_later(fallback, show);
}

}  // namespace zarn
