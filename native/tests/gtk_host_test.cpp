// The GTK + WebKitGTK host on a real display (run under xvfb-run by CTest).
#include "host/gtk_host.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app_config.h"
#include "command_dispatch.h"
#include "temp_dir.h"

namespace zarn::host {
namespace {

namespace fs = std::filesystem;

// Turns the main loop until the condition holds; the limit only ends a run
// that would otherwise hang.
template <typename Condition>
bool spin_until(Condition done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class GtkHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }

  void SetUp() override {
    GtkHost::Options options{embedded_web_files(), root / "data", root / "cache", {}, {}};
    options.command_handler = [this](CommandCall call) { invoke_handler(commands, *env, std::move(call)); };
    add_inline_commands(commands);
    host = std::make_unique<GtkHost>(std::move(options));
    env = std::make_unique<CommandEnv>(CommandEnv{*host, gate, AppPaths{}});
    host->add_page_load_listener([this](const std::string& label, PageLoad event, const std::string& url) {
      if (event == PageLoad::finished) finished.push_back(label + " " + url);
    });
  }

  void TearDown() override { host.reset(); }

  // Opens a window and waits for its first finished load.
  void open(const std::string& label, const std::string& url, bool app_window = true,
            std::optional<fs::path> data_dir = std::nullopt, bool direct = false) {
    WindowOptions options;
    options.label = label;
    options.url = url;
    options.app_window = app_window;
    options.data_dir = data_dir;
    options.direct_connections = direct;
    options.visible = false;
    std::size_t before = finished.size();
    ASSERT_TRUE(host->create_window(options).ok);
    ASSERT_TRUE(spin_until([&] { return finished.size() > before; }));
  }

  // Evaluates a script and waits for its result.
  Outcome evaluate(const std::string& label, const std::string& script) {
    std::optional<Outcome> result;
    Outcome handed = host->evaluate_script(label, script, [&](const Outcome& o) { result = o; });
    if (!handed.ok) return handed;
    EXPECT_TRUE(spin_until([&] { return result.has_value(); }));
    return result.value_or(Outcome::failure("no result"));
  }

  // Runs a promise-returning expression in the page and waits for its settled value.
  Json settle(const std::string& label, const std::string& expression) {
    evaluate(label, "window.__settled = undefined; Promise.resolve().then(() => " + expression +
                        ").then((v) => { window.__settled = {ok: true, value: v}; },"
                        " (e) => { window.__settled = {ok: false, error: String(e && e.message || e)}; }); 0");
    Json value;
    EXPECT_TRUE(spin_until([&] {
      value = evaluate(label, "window.__settled === undefined ? null : window.__settled").value;
      return !value.is_null();
    }));
    return value;
  }

  zarn::testing::TempDir temp;
  fs::path root = temp.path();
  GateState gate;
  CommandTable commands;
  std::unique_ptr<GtkHost> host;
  std::unique_ptr<CommandEnv> env;
  std::vector<std::string> finished;
};

TEST_F(GtkHostTest, WindowsAreLookedUpByLabelAndLabelsAreUnique) {
  open("main", app_url("e2e/blank.html"));
  EXPECT_EQ(finished.back(), "main quend://localhost/e2e/blank.html");
  EXPECT_TRUE(host->has_window("main"));
  WindowOptions again;
  again.label = "main";
  again.url = app_url("e2e/blank.html");
  EXPECT_FALSE(host->create_window(again).ok);

  std::vector<std::string> closed;
  host->add_window_closed_listener([&](const std::string& label) { closed.push_back(label); });
  open("hidden", app_url("e2e/blank.html"));
  EXPECT_TRUE(host->show_window("main").ok);  // a shown window takes the close request
  EXPECT_TRUE(host->close_window("main").ok);
  EXPECT_TRUE(host->close_window("hidden").ok);
  EXPECT_TRUE(spin_until([&] { return !host->has_window("main") && !host->has_window("hidden"); }));
  EXPECT_EQ(closed.size(), 2u);
  for (auto request : {&GtkHost::close_window, &GtkHost::focus_window, &GtkHost::show_window,
                       &GtkHost::unminimize_window}) {
    EXPECT_FALSE(((*host).*request)("main").ok);
  }
}

TEST_F(GtkHostTest, EvaluationResultsAndEvents) {
  open("main", app_url("e2e/blank.html"));
  EXPECT_EQ(evaluate("main", "({b: [1, 2], a: 'x'})").value, (Json{{"a", "x"}, {"b", {1, 2}}}));
  EXPECT_EQ(evaluate("main", "undefined").value, nullptr);
  EXPECT_FALSE(evaluate("main", "throw new Error('boom')").ok);

  evaluate("main", "window.__got = []; __QUEND__.event.listen('snap', (e) => window.__got.push(e.payload)); 0");
  ASSERT_TRUE(host->emit("main", "snap", Json{{"slot", "main"}}).ok);
  Json got;
  ASSERT_TRUE(spin_until([&] {
    got = evaluate("main", "window.__got").value;
    return got.is_array() && !got.empty();
  }));
  EXPECT_EQ(got, Json::array({Json{{"slot", "main"}}}));
  EXPECT_FALSE(host->emit("absent", "snap", nullptr).ok);
}

TEST_F(GtkHostTest, CommandsFromApplicationPages) {
  open("main", app_url("e2e/blank.html"));
  EXPECT_EQ(settle("main", "__QUEND__.core.invoke('accept_eula', {agreed: true})"),
            (Json{{"ok", true}, {"value", {{"accepted", true}, {"scope", "process"}, {"source", "local-mock"}}}}));
  EXPECT_TRUE(gate.accepted());
  EXPECT_EQ(settle("main", "__QUEND__.core.invoke('accept_eula', {agreed: 'true'})")["ok"], false);
}

TEST_F(GtkHostTest, OtherPagesGetNoScriptApiAndNoCommands) {
  // An application window led to another page: the channel exists there but refuses.
  open("main", "about:blank");
  EXPECT_EQ(evaluate("main", "typeof window.__QUEND__").value, "undefined");
  EXPECT_EQ(settle("main", "window.webkit.messageHandlers.quend.postMessage({cmd: 'accept_eula', args: {agreed: true}})"),
            (Json{{"ok", false}, {"error", "Command accept_eula not allowed by ACL"}}));
  EXPECT_FALSE(gate.accepted());

  // A platform window has neither the script API nor the channel, even on an app address.
  open("platform-page-1-main", app_url("e2e/blank.html"), false, root / "account");
  EXPECT_EQ(evaluate("platform-page-1-main", "typeof window.__QUEND__").value, "undefined");
  EXPECT_EQ(evaluate("platform-page-1-main", "typeof window.webkit?.messageHandlers?.quend").value, "undefined");
  EXPECT_TRUE(fs::is_directory(root / "account"));
}

TEST_F(GtkHostTest, VisibilityAddressAndEvaluationHandOver) {
  open("platform-page-4-main", app_url("e2e/blank.html"), false, root / "account", /*direct=*/true);
  EXPECT_EQ(host->is_window_visible("platform-page-4-main").value, false) << "built hidden";
  EXPECT_EQ(host->current_url("platform-page-4-main").value, "quend://localhost/e2e/blank.html");
  // A hidden window brought forward by a focus request shows its page too.
  ASSERT_TRUE(host->focus_window("platform-page-4-main").ok);
  EXPECT_EQ(host->is_window_visible("platform-page-4-main").value, true);
  EXPECT_TRUE(spin_until([&] { return evaluate("platform-page-4-main", "document.visibilityState").value == "visible"; }));
  for (auto request : {&GtkHost::is_window_visible, &GtkHost::current_url}) EXPECT_FALSE(((*host).*request)("absent").ok);
  bool called = false;
  EXPECT_FALSE(host->evaluate_script("absent", "1", [&](const Outcome&) { called = true; }).ok);
  EXPECT_FALSE(called) << "nothing to answer when nothing was handed over";
}

TEST_F(GtkHostTest, DelayedWorkRunsLaterInOrderAndDiesWithTheHost) {
  std::vector<int> ran;
  host->run_later(std::chrono::milliseconds(40), [&] { ran.push_back(2); });
  host->run_later(std::chrono::milliseconds(0), [&] { ran.push_back(1); });
  EXPECT_TRUE(ran.empty()) << "never at once";
  ASSERT_TRUE(spin_until([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  host->run_later(std::chrono::milliseconds(10), [&] { ran.push_back(3); });
  host.reset();
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ran.size(), 2u);
}

TEST_F(GtkHostTest, WorkFromOtherThreadsRunsOnTheMainLoop) {
  std::thread::id main_thread = std::this_thread::get_id();
  std::optional<std::thread::id> ran_on;
  std::thread worker([&] { host->run_on_main([&] { ran_on = std::this_thread::get_id(); }); });
  worker.join();
  ASSERT_TRUE(spin_until([&] { return ran_on.has_value(); }));
  EXPECT_EQ(*ran_on, main_thread);
}

}  // namespace
}  // namespace zarn::host
