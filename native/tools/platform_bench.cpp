// Measuring helper for bench/platform-window.bench.js, run on an X display.
//
//   zarn_platform_bench paint <program> <home>
//     starts the program with that home folder and watches the screen: the
//     time until the first window pixels appear, and until the console's
//     first frame with content (dark text pixels) is on the screen.
//   zarn_platform_bench snapshot <login address> <count>
//     opens a member page in a platform-style window (hidden from commands,
//     own data folder), signs in with the fake platform's demo account and
//     evaluates the snapshot script <count> times: the page's own time per
//     snapshot and the time from hand-over to answer on the main loop.
// Prints one JSON line.
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/embedded_files.h"
#include "host/gtk_host.h"
#include "page_scripts.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Json summary(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[static_cast<std::size_t>(q * (values.size() - 1))]; };
  return {{"median", at(0.5)}, {"p95", at(0.95)}, {"max", values.back()}, {"count", values.size()}};
}

// Pixels of an area of the screen, as RGB bytes.
std::vector<guchar> grab(int left, int top, int width, int height) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), left, top, width, height);
  std::vector<guchar> pixels;
  if (!shot) return pixels;
  int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* data = gdk_pixbuf_get_pixels(shot);
  pixels.reserve(static_cast<std::size_t>(width * height * 3));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = data + y * stride + x * channels;
      pixels.insert(pixels.end(), {p[0], p[1], p[2]});
    }
  }
  g_object_unref(shot);
  return pixels;
}

int paint(const std::string& program, const std::string& home) {
  // The start gate's mark and title (the window opens at the screen's top
  // left); a small area keeps the screen grabs from slowing the X server down.
  const int left = 340, top = 20, width = 320, height = 80;
  std::vector<guchar> before = grab(left, top, width, height);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0) continue;
    env_text.push_back(entry);
  }
  env_text.push_back("HOME=" + home);
  env_text.push_back("XDG_DATA_HOME=" + home + "/data");
  env_text.push_back("XDG_CACHE_HOME=" + home + "/cache");
  env_text.push_back("XDG_CONFIG_HOME=" + home + "/config");
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};

  auto start = Clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return 1;
  double window_ms = -1, content_ms = -1;
  while (ms_since(start) < 60'000 && content_ms < 0) {
    std::vector<guchar> now = grab(left, top, width, height);
    if (window_ms < 0 && now != before) window_ms = ms_since(start);
    int dark = 0;
    for (std::size_t i = 0; i + 2 < now.size(); i += 3) {
      if (now[i] + now[i + 1] + now[i + 2] < 3 * 96 && now[i] != before[i]) ++dark;
    }
    if (window_ms >= 0 && dark > 40) content_ms = ms_since(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  std::cout << Json{{"windowMs", window_ms}, {"firstPaintMs", content_ms}}.dump() << std::endl;
  return content_ms < 0 ? 1 : 0;
}

// Turns the main loop until the condition holds or the limit passes.
template <typename Condition>
bool spin_until(Condition done, int limit_ms = 60'000) {
  auto start = Clock::now();
  while (!done()) {
    if (ms_since(start) > limit_ms) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int snapshot(const std::string& login_url, int count) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("zarn-bench-" + std::to_string(getpid()));
  zarn::host::GtkHost host({zarn::host::embedded_web_files(), root / "data", root / "cache", {}, {}, {}, {}, {}, {}, {}});
  int finished = 0;
  host.add_page_load_listener([&](const std::string&, zarn::host::PageLoad event, const std::string&) {
    if (event == zarn::host::PageLoad::finished) ++finished;
  });
  zarn::host::WindowOptions options;
  options.label = "platform-bench";
  options.url = login_url;
  options.width = 1240;
  options.height = 880;
  options.app_window = false;
  options.data_dir = root / "account";
  if (!host.create_window(options).ok || !spin_until([&] { return finished >= 1; })) {
    std::cerr << "the login page did not load" << std::endl;
    return 1;
  }

  auto evaluate = [&](const std::string& script) {
    std::optional<zarn::host::Outcome> result;
    zarn::host::Outcome handed =
        host.evaluate_script("platform-bench", script, [&](const zarn::host::Outcome& o) { result = o; });
    if (!handed.ok) return handed;
    spin_until([&] { return result.has_value(); });
    return result.value_or(zarn::host::Outcome::failure("no answer"));
  };
  evaluate(R"(document.querySelector("input[name=user]").value = "demo";
document.querySelector("input[name=password]").value = "demo-pass";
document.getElementById("loginForm").submit(); 0)");
  if (!spin_until([&] { return finished >= 2; })) {
    std::cerr << "the member page did not load" << std::endl;
    return 1;
  }
  spin_until([] { return false; }, 2'000);  // the page fills its figures

  std::string timed = "(() => { const started = performance.now(); const text = (\n" + zarn::snapshot_script() +
                      "\n); return JSON.stringify({ ms: performance.now() - started, bytes: text.length, "
                      "state: JSON.parse(text).loginState }); })()";
  std::vector<double> page_ms, round_trip_ms;
  Json last;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    zarn::host::Outcome answer = evaluate(timed);
    round_trip_ms.push_back(ms_since(start));
    if (!answer.ok || !answer.value.is_string()) {
      std::cerr << "no snapshot: " << (answer.ok ? answer.value.dump() : answer.error) << std::endl;
      return 1;
    }
    last = Json::parse(answer.value.get<std::string>());
    page_ms.push_back(last["ms"].get<double>());
    spin_until([] { return false; }, 100);
  }
  std::cout << Json{{"pageMs", summary(page_ms)},
                    {"roundTripMs", summary(round_trip_ms)},
                    {"snapshotBytes", last["bytes"]},
                    {"loginState", last["state"]}}
                   .dump()
            << std::endl;
  host.close_window("platform-bench");
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "paint") return paint(args[1], args[2]);
  if (args.size() == 3 && args[0] == "snapshot") return snapshot(args[1], std::stoi(args[2]));
  std::cerr << "usage: zarn_platform_bench paint <program> <home> | snapshot <login address> <count>" << std::endl;
  return 2;
}
