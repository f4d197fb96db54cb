// The GTK + WebKitGTK host on a real display (run under xvfb-run by CTest).
#include "host/gtk_host.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "app_config.h"
#include "command_dispatch.h"
#include "download_files.h"
#include "gtk_test_support.h"
#include "host/file_chooser_filters.h"
#include "temp_dir.h"

namespace zarn::host {
namespace {

namespace fs = std::filesystem;

using zarn::testing::spin_until;

// Warnings and criticals of the toolkit libraries (a cast of a freed object,
// a call on a destroyed widget) are faults of the host: each test fails on them.
std::vector<std::string> toolkit_complaints;

void keep_complaint(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
  toolkit_complaints.push_back(std::string(domain ? domain : "") + ": " + (message ? message : ""));
}

// A page outside the application.
class OutsidePage : public zarn::testing::LocalPageServer {
 public:
  OutsidePage() : LocalPageServer("<p>outside</p>") {}
  std::string url() const { return LocalPageServer::url("/outside.html"); }
};

class GtkHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    for (const char* domain : {"GLib", "GLib-GObject", "GLib-GIO", "Gtk", "Gdk", "WebKit"}) {
      g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                        keep_complaint, nullptr);
    }
  }

  void SetUp() override {
    toolkit_complaints.clear();
    GtkHost::Options options{embedded_web_files(), root / "data", root / "cache", {}, {}, {}, {}, {}, {}, {}};
    options.command_handler = [this](CommandCall call) { invoke_handler(commands, *env, std::move(call)); };
    add_inline_commands(commands);
    host = std::make_unique<GtkHost>(std::move(options));
    env = std::make_unique<CommandEnv>(CommandEnv{*host, gate, AppPaths{}});
    host->add_page_load_listener([this](const std::string& label, PageLoad event, const std::string& url) {
      if (event == PageLoad::finished) finished.push_back(label + " " + url);
    });
  }

  void TearDown() override {
    host.reset();
    EXPECT_TRUE(toolkit_complaints.empty()) << ::testing::PrintToString(toolkit_complaints);
  }

  // Opens a window and waits for its first finished load.
  void open(const std::string& label, const std::string& url, bool app_window = true,
            std::optional<fs::path> data_dir = std::nullopt, bool direct = false) {
    WindowOptions options;
    options.label = label;
    options.title = label;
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

TEST_F(GtkHostTest, AWindowBeingClosedIgnoresFurtherCloseRequests) {
  std::vector<std::string> closed;
  host->add_window_closed_listener([&](const std::string& label) { closed.push_back(label); });
  open("main", app_url("e2e/blank.html"));
  open("other", app_url("e2e/blank.html"));
  ASSERT_TRUE(host->show_window("main").ok);
  // Several requests before the loop turns: the window closes once.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(host->close_window("main").ok);
  EXPECT_TRUE(spin_until([&] { return !host->has_window("main"); }));
  // Let every idle job queued by the requests run.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(closed, std::vector<std::string>{"main"});
  EXPECT_TRUE(host->has_window("other"));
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

TEST_F(GtkHostTest, TheConsolesScriptWorldSharesThePageButNoneOfItsGlobals) {
  OutsidePage outside;
  open("platform-page-1-main", outside.url(), false, root / "account");
  const std::string label = "platform-page-1-main";
  evaluate(label, "window.planted = 1; document.body.dataset.mark = 'page'; Array.prototype.map = () => 'patched'; 0");
  std::optional<Outcome> seen;
  ASSERT_TRUE(host->evaluate_script(
                      label, "[typeof window.planted, document.body.dataset.mark, [1].map((x) => x + 1)[0]]",
                      [&](const Outcome& o) { seen = o; }, ScriptWorld::console)
                  .ok);
  ASSERT_TRUE(spin_until([&] { return seen.has_value(); }));
  EXPECT_EQ(seen->value, (Json{"undefined", "page", 2}));
  seen.reset();
  ASSERT_TRUE(host->evaluate_script(label, "window.mine = 2; 0", [&](const Outcome& o) { seen = o; }, ScriptWorld::console).ok);
  ASSERT_TRUE(spin_until([&] { return seen.has_value(); }));
  EXPECT_EQ(evaluate(label, "typeof window.mine").value, "undefined");
}

TEST_F(GtkHostTest, CommandsFromApplicationPages) {
  open("main", app_url("e2e/blank.html"));
  EXPECT_EQ(settle("main", "__QUEND__.core.invoke('accept_eula', {agreed: true})"),
            (Json{{"ok", true}, {"value", {{"accepted", true}, {"scope", "process"}, {"source", "local-mock"}}}}));
  EXPECT_TRUE(gate.accepted());
  EXPECT_EQ(settle("main", "__QUEND__.core.invoke('accept_eula', {agreed: 'true'})")["ok"], false);
}

TEST_F(GtkHostTest, ALoneSurrogateInTheArgumentsIsAnArgumentErrorOfThatCommand) {
  open("main", app_url("e2e/blank.html"));
  const std::string lone = "invalid text: lone surrogate, expected valid Unicode";
  struct Case {
    std::string call;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"'accept_eula', {agreed: true, note: 'a\\ud800'}", "invalid args `note` for command `accept_eula`: " + lone},
           {"'accept_eula', {extra: {list: ['x\\udc00y']}, agreed: true}",
            "invalid args `extra` for command `accept_eula`: " + lone},
           {"'close_platform_login_window', {profile: 'page-1', slot: 'main\\ud83d'}",
            "invalid args `slot` for command `close_platform_login_window`: " + lone},
           {"'app_info', {'\\udfff': 1}", "invalid args `\xEF\xBF\xBD` for command `app_info`: " + lone},
           {"'no_such_command', {x: '\\ud800'}", "Command no_such_command not found"},
           {"'app_info\\ud800', {}", "Command app_info\\ud800 not found"},
       }) {
    EXPECT_EQ(settle("main", "__QUEND__.core.invoke(" + c.call + ")"), (Json{{"ok", false}, {"error", c.error}}))
        << c.call;
  }
  EXPECT_FALSE(gate.accepted()) << "a refused call runs nothing";
  // A well-formed pair is text like any other.
  EXPECT_EQ(settle("main", "__QUEND__.core.invoke('accept_eula', {agreed: true, note: '\\ud83d\\ude00'})")["ok"], true);
}

TEST_F(GtkHostTest, EveryResponseCarriesItsType) {
  open("main", app_url("e2e/blank.html"));
  const Json answers = settle("main", R"(Promise.all(
      ['/e2e/blank.html', '/e2e/invoke.js', '/assets/icons/activity.svg', '/e2e/no-such-file.js'].map((path) =>
        fetch(path).then((r) => [r.status, r.headers.get('content-type'), r.headers.get('x-content-type-options')]))))");
  EXPECT_EQ(answers, (Json{{"ok", true},
                           {"value",
                            {{200, "text/html; charset=utf-8", "nosniff"},
                             {200, "text/javascript; charset=utf-8", "nosniff"},
                             {200, "image/svg+xml", "nosniff"},
                             {404, "text/plain; charset=utf-8", "nosniff"}}}}));
}

TEST_F(GtkHostTest, OtherPagesGetNoScriptApiAndNoCommands) {
  // An application window led to another page: the channel exists there but refuses.
  open("main", "about:blank");
  EXPECT_EQ(evaluate("main", "typeof window.__QUEND__").value, "undefined");
  EXPECT_EQ(settle("main", "window.webkit.messageHandlers.quend.postMessage({cmd: 'accept_eula', args: {agreed: true}})"),
            (Json{{"ok", false}, {"error", "Command accept_eula not allowed by ACL"}}));
  EXPECT_FALSE(gate.accepted());

  // A platform window has neither the script API nor the channel (nor ever
  // an application page: see PlatformWindowsNeverShowTheApplicationsPages).
  OutsidePage outside;
  open("platform-page-1-main", outside.url(), false, root / "account");
  EXPECT_EQ(evaluate("platform-page-1-main", "typeof window.__QUEND__").value, "undefined");
  EXPECT_EQ(evaluate("platform-page-1-main", "typeof window.webkit?.messageHandlers?.quend").value, "undefined");
  EXPECT_TRUE(fs::is_directory(root / "account"));
}

// The web view of the window with that title, as a user sees it on screen.
WebKitWebView* view_of_window_titled(const std::string& title) {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    const char* shown = gtk_window_get_title(window);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (shown && title == shown && child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return found;
}

// Asks the window's web inspector to show, as its context menu entry
// "Inspect Element" does, and tells whether it opened within `wait`.
bool inspector_opens(WebKitWebView* view, std::chrono::seconds wait) {
  bool opened = false;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  auto on_open = +[](WebKitWebInspector*, gpointer data) -> gboolean {
    *static_cast<bool*>(data) = true;
    return TRUE;  // recorded only: no inspector window in the test
  };
  gulong window_handler = g_signal_connect(inspector, "open-window", G_CALLBACK(on_open), &opened);
  gulong attach_handler = g_signal_connect(inspector, "attach", G_CALLBACK(on_open), &opened);
  webkit_web_inspector_show(inspector);
  // The inspector's own page loads in a web process of its own: given time.
  auto until = std::chrono::steady_clock::now() + wait;
  spin_until([&] {
    opened = opened || webkit_web_inspector_get_web_view(inspector) != nullptr;
    return opened || std::chrono::steady_clock::now() > until;
  });
  g_signal_handler_disconnect(inspector, window_handler);
  g_signal_handler_disconnect(inspector, attach_handler);
  if (opened) webkit_web_inspector_close(inspector);
  return opened;
}

TEST_F(GtkHostTest, TheWebInspectorOpensInConsoleWindowsOnlyNeverInPlatformWindows) {
  // A console window: its inspector's console is where a selector pick is started.
  WindowOptions console;
  console.label = "main";
  console.title = "Zarn 控制台";
  console.url = app_url("e2e/blank.html");
  console.visible = false;
  OutsidePage outside;  // a platform window never shows the application's pages
  WindowOptions platform = console;
  platform.url = outside.url();
  platform.label = "platform-page-1-main";
  platform.title = "平台页面";
  platform.app_window = false;
  platform.data_dir = root / "account";
  for (const auto& options : {console, platform}) {
    std::size_t before = finished.size();
    ASSERT_TRUE(host->create_window(options).ok);
    ASSERT_TRUE(spin_until([&] { return finished.size() > before; }));
  }
  WebKitWebView* console_view = view_of_window_titled("Zarn 控制台");
  WebKitWebView* platform_view = view_of_window_titled("平台页面");
  ASSERT_NE(console_view, nullptr);
  ASSERT_NE(platform_view, nullptr);
  EXPECT_TRUE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(console_view)));
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(platform_view)));
  EXPECT_TRUE(inspector_opens(console_view, std::chrono::seconds(30)));
  EXPECT_FALSE(inspector_opens(platform_view, std::chrono::seconds(5)));
}

TEST(FileChooserFilters, TheAcceptedTypesComeFirstThenEveryFile) {
  auto json = file_chooser_filters({"application/json"});
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0].name, "JSON 文件");
  EXPECT_EQ(json[0].patterns, std::vector<std::string>{"*.[jJ][sS][oO][nN]"});
  EXPECT_EQ(json[0].mime_types, std::vector<std::string>{"application/json"});
  EXPECT_EQ(json[1].name, "所有文件");
  EXPECT_EQ(json[1].patterns, std::vector<std::string>{"*"});

  auto both = file_chooser_filters({"text/plain", "application/json"});
  EXPECT_EQ(both[0].name, "TXT / JSON 文件");
  EXPECT_EQ(both[0].patterns, (std::vector<std::string>{"*.[tT][xX][tT]", "*.[jJ][sS][oO][nN]"}));
  EXPECT_EQ(file_chooser_filters({"image/png"})[0].name, "可用文件");
  EXPECT_TRUE(file_chooser_filters({}).empty()) << "a field that takes any file gets the chooser's own list";
}

TEST_F(GtkHostTest, AConsoleWindowsFileChooserOffersTheAcceptedTypesFirst) {
  // the test's own download folder: its test entry names one in the build folder
  ASSERT_NE(g_getenv("XDG_CONFIG_HOME"), nullptr) << "run through ctest, with user folders of its own";
  fs::create_directories(download_folder());
  open("main", app_url("e2e/blank.html"));
  evaluate("main",
           "const field = document.createElement('input'); field.type = 'file';"
           " field.accept = '.json,application/json'; document.body.append(field); field.click(); 0");
  GtkFileChooser* chooser = nullptr;
  ASSERT_TRUE(spin_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
      if (title && std::string(title) == "选择文件" && GTK_IS_FILE_CHOOSER(item->data)) chooser = GTK_FILE_CHOOSER(item->data);
    }
    g_list_free(windows);
    return chooser != nullptr;
  }));
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  std::vector<std::string> names;
  for (GSList* item = filters; item; item = item->next) names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
  g_slist_free(filters);
  EXPECT_EQ(names, (std::vector<std::string>{"JSON 文件", "所有文件"}));
  EXPECT_STREQ(gtk_file_filter_get_name(gtk_file_chooser_get_filter(chooser)), "JSON 文件");
  gchar* folder = gtk_file_chooser_get_current_folder(chooser);
  EXPECT_EQ(fs::path(folder ? folder : ""), download_folder()) << "it opens where the exports are saved";
  g_free(folder);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  spin_until([] { return g_main_context_iteration(nullptr, FALSE) == FALSE; });
}

TEST_F(GtkHostTest, VisibilityAddressAndEvaluationHandOver) {
  OutsidePage outside;
  open("platform-page-4-main", outside.url(), false, root / "account", /*direct=*/true);
  EXPECT_EQ(host->is_window_visible("platform-page-4-main").value, false) << "built hidden";
  EXPECT_EQ(host->current_url("platform-page-4-main").value, outside.url());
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

TEST_F(GtkHostTest, ApplicationWindowsStayOnTheApplicationsPages) {
  OutsidePage outside;
  const std::string away = "'" + outside.url() + "'";
  std::vector<std::string> loads;
  host->add_page_load_listener([&](const std::string& label, PageLoad event, const std::string& url) {
    loads.push_back(label + (event == PageLoad::started ? " started " : " finished ") + url);
  });
  open("main", app_url("e2e/blank.html"));
  // Windows of earlier tests may not be finalised yet: count from here.
  GList* before_attempts = gtk_window_list_toplevels();
  const guint toplevels_before = g_list_length(before_attempts);
  g_list_free(before_attempts);
  // A load asked for from outside the page (as a dropped file is), a script
  // leading away, a link, a link into a new window, a new window.
  for (const std::string& attempt : {std::string("host"), "location.href = " + away,
                                     "(() => { const a = document.createElement('a'); a.href = " + away +
                                         "; document.body.append(a); a.click(); })()",
                                     "(() => { const a = document.createElement('a'); a.href = " + away +
                                         "; a.target = '_blank'; document.body.append(a); a.click(); })()",
                                     "window.open(" + away + ")"}) {
    if (attempt == "host") {
      EXPECT_TRUE(host->navigate("main", outside.url()).ok);
    } else {
      evaluate("main", attempt + "; 0");
    }
    // A refused navigation leaves no trace: give the other kind time to show.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    spin_until([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(evaluate("main", "location.href").value, "quend://localhost/e2e/blank.html") << attempt;
  }
  for (const auto& load : loads) {
    EXPECT_TRUE(load.starts_with("main started quend://localhost/") || load.starts_with("main finished quend://localhost/"))
        << load;
  }
  GList* toplevels = gtk_window_list_toplevels();
  EXPECT_EQ(g_list_length(toplevels), toplevels_before) << "no new window";
  g_list_free(toplevels);

  // The application's own pages are open to it, and platform windows go anywhere.
  std::size_t before = finished.size();
  evaluate("main", "location.href = '/e2e/invoke.html'; 0");
  ASSERT_TRUE(spin_until([&] { return finished.size() > before; }));
  EXPECT_EQ(finished.back(), "main quend://localhost/e2e/invoke.html");
  EXPECT_EQ(settle("main", R"(new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.srcdoc = '<p>inside</p>';
      frame.onload = () => resolve(frame.contentDocument.body.textContent);
      document.body.append(frame);
    }))"),
            (Json{{"ok", true}, {"value", "inside"}}));
  OutsidePage other;
  open("platform-page-1-main", other.url(), false, root / "account");
  before = finished.size();
  evaluate("platform-page-1-main", "location.href = " + away + "; 0");
  ASSERT_TRUE(spin_until([&] { return finished.size() > before; }));
  EXPECT_EQ(finished.back(), "platform-page-1-main " + outside.url());
}

TEST_F(GtkHostTest, PlatformWindowsNeverShowTheApplicationsPages) {
  OutsidePage outside;
  std::vector<std::string> loads;
  host->add_page_load_listener([&](const std::string& label, PageLoad, const std::string& url) {
    loads.push_back(label + " " + url);
  });
  const std::string member = "platform-page-1-main";
  open(member, outside.url(), false, root / "account");
  const std::string console_page = "'" + app_url("index.html") + "'";
  // Led there by the host, by its own script, by a link, in a frame.
  for (const std::string& attempt :
       {std::string("host"), "location.href = " + console_page,
        "(() => { const a = document.createElement('a'); a.href = " + console_page +
            "; document.body.append(a); a.click(); })()",
        "(() => { const f = document.createElement('iframe'); f.src = " + console_page +
            "; document.body.append(f); })()"}) {
    if (attempt == "host") {
      EXPECT_TRUE(host->navigate(member, app_url("index.html")).ok);
    } else {
      evaluate(member, attempt + "; 0");
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    spin_until([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(evaluate(member, "location.href").value, outside.url()) << attempt;
    EXPECT_EQ(evaluate(member, "document.body.textContent").value, "outside") << attempt;
    if (evaluate(member, "location.href").value != outside.url()) {
      std::size_t before = finished.size();
      host->navigate(member, outside.url());  // each attempt starts from the member page
      spin_until([&] { return finished.size() > before; });
    }
  }
  for (const auto& load : loads) EXPECT_EQ(load.find("quend:"), std::string::npos) << load;
  EXPECT_EQ(evaluate(member, "document.querySelector('iframe').contentDocument?.location.href ?? 'elsewhere'").value,
            "about:blank")
      << "the frame stays empty";
  // Nor any file of the application: an image, a script.
  EXPECT_EQ(settle(member, R"(Promise.all(['/assets/icons/activity.svg', '/e2e/invoke.js'].map((path) =>
      new Promise((resolve) => {
        const element = document.createElement(path.endsWith('.js') ? 'script' : 'img');
        element.onload = () => resolve('loaded');
        element.onerror = () => resolve('refused');
        element.src = 'quend://localhost' + path;
        document.body.append(element);
      }))))"),
            (Json{{"ok", true}, {"value", {"refused", "refused"}}}));
  // The application's windows still get all of it, a worker's script included.
  open("main", app_url("e2e/blank.html"));
  EXPECT_EQ(settle("main", R"(new Promise((resolve) => {
      const image = document.createElement('img');
      image.onload = () => resolve('loaded');
      image.onerror = () => resolve('refused');
      image.src = '/assets/icons/activity.svg';
    }).then((image) => new Promise((resolve) => {
      const worker = new Worker('/ui/backtest-worker.js', {type: 'module'});
      worker.onmessage = () => resolve([image, 'up']);
      worker.onerror = () => resolve([image, 'refused']);
      worker.postMessage({});
    })))"),
            (Json{{"ok", true}, {"value", {"loaded", "up"}}}));
}

// Nor does a member page's server or its markup lead it there, nor a window
// it opens, nor a fetch.
TEST_F(GtkHostTest, NoRedirectNorWindowLeadsAMemberPageToTheApplicationsPages) {
  OutsidePage outside;
  const std::string console_page = app_url("index.html");
  zarn::testing::LocalPageServer redirect("", "Location: " + console_page, "302 Found");
  zarn::testing::LocalPageServer refresh_header("<p>refresh</p>", "Content-Type: text/html\r\nRefresh: 0; url=" + console_page);
  zarn::testing::LocalPageServer refresh_meta("<meta http-equiv='refresh' content='0; url=" + console_page + "'><p>meta</p>");
  std::vector<std::string> loads;
  host->add_page_load_listener([&](const std::string& label, PageLoad, const std::string& url) {
    loads.push_back(label + " " + url);
  });
  const std::string member = "platform-page-1-main";
  open(member, outside.url(), false, root / "account");
  for (const std::string& target : {redirect.url(), refresh_header.url(), refresh_meta.url()}) {
    host->navigate(member, target);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    spin_until([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(evaluate(member, "location.protocol").value, "http:") << target;
    EXPECT_EQ(evaluate(member, "document.getElementById('start-gate') === null").value, true) << target;
  }
  const std::size_t loaded = finished.size();
  host->navigate(member, outside.url());
  ASSERT_TRUE(spin_until([&] { return finished.size() > loaded; }));
  const auto toplevels = [] {
    GList* all = gtk_window_list_toplevels();
    const guint count = g_list_length(all);
    g_list_free(all);
    return count;
  };
  const guint before = toplevels();
  evaluate(member, "window.open('" + console_page + "'); window.open('" + outside.url() + "'); 0");
  EXPECT_EQ(settle(member, "fetch('" + console_page + "').then((r) => (r.ok ? 'served' : 'refused'), () => 'refused')"),
            (Json{{"ok", true}, {"value", "refused"}}));
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  spin_until([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(toplevels(), before) << "no window of the page's own";
  for (const auto& load : loads) EXPECT_EQ(load.find("quend:"), std::string::npos) << load;
}

// What the program builds on: a member page sets its window's address to
// any length, without a load.
TEST_F(GtkHostTest, AMemberPageSetsItsAddressToAnyLength) {
  OutsidePage outside;
  const std::string member = "platform-page-1-main";
  open(member, outside.url(), false, root / "account");
  evaluate(member, "history.replaceState(null, '', '?' + 'x'.repeat(3000000)); 0");
  Outcome url;
  EXPECT_TRUE(spin_until([&] {
    url = host->current_url(member);
    return url.value.get<std::string>().size() > 3000000;
  }));
}

// A member page that asks to stay (beforeunload) is left all the same when
// the program leads its window elsewhere.
TEST_F(GtkHostTest, AMemberPageThatAsksToStayIsLeftAllTheSame) {
  OutsidePage outside;
  zarn::testing::LocalPageServer next("<p>next</p>");
  const std::string member = "platform-page-1-main";
  open(member, outside.url(), false, root / "account");
  ASSERT_TRUE(host->show_window(member).ok);
  evaluate(member, "addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = 'stay'; return 'stay'; });"
                   " document.body.click(); 0");
  std::size_t before = finished.size();
  ASSERT_TRUE(host->navigate(member, next.url()).ok);
  EXPECT_TRUE(spin_until([&] { return finished.size() > before; }));
  EXPECT_EQ(evaluate(member, "document.body.textContent").value, "next");
}

// Watches the toplevel windows while a page works: each dialog that comes
// up is noted, with whether it holds a window of the console, and dismissed.
struct DialogWatch {
  GtkWindow* console = nullptr;
  std::vector<std::string> dialogs;
  bool console_held = false;
  guint source = 0;

  explicit DialogWatch(GtkWindow* console_window) : console(console_window) {
    source = g_timeout_add(20, [](gpointer data) -> gboolean {
      auto* watch = static_cast<DialogWatch*>(data);
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* it = toplevels; it; it = it->next) {
        if (!GTK_IS_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
        watch->dialogs.push_back(G_OBJECT_TYPE_NAME(it->data));
        if (gtk_window_group_get_current_grab(gtk_window_get_group(watch->console))) watch->console_held = true;
        gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_CANCEL);
      }
      g_list_free(toplevels);
      return G_SOURCE_CONTINUE;
    }, this);
  }
  ~DialogWatch() { g_source_remove(source); }
  DialogWatch(const DialogWatch&) = delete;
  DialogWatch& operator=(const DialogWatch&) = delete;
};

GtkWindow* toplevel_titled(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    const char* own = gtk_window_get_title(GTK_WINDOW(it->data));
    if (own && title == own && gtk_widget_get_visible(GTK_WIDGET(it->data))) found = GTK_WINDOW(it->data);
  }
  g_list_free(toplevels);
  return found;
}

// A server that asks for a login gets no dialog that holds anything: the
// window is led on as before.
TEST_F(GtkHostTest, AServerAskingForALoginHoldsNothing) {
  OutsidePage outside;
  zarn::testing::LocalPageServer guarded("<p>no</p>", "Content-Type: text/html\r\nWWW-Authenticate: Basic realm=\"x\"",
                                         "401 Unauthorized");
  const std::string member = "platform-page-1-main";
  open("main", app_url("e2e/blank.html"));
  open(member, outside.url(), false, root / "account");
  ASSERT_TRUE(host->show_window(member).ok);
  DialogWatch watch(toplevel_titled("main"));
  host->navigate(member, guarded.url());
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  spin_until([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_FALSE(watch.console_held);
  EXPECT_EQ(evaluate("main", "'answers'").value, "answers");
  std::size_t before = finished.size();
  ASSERT_TRUE(host->navigate(member, outside.url()).ok);
  EXPECT_TRUE(spin_until([&] { return finished.size() > before; }));
  EXPECT_EQ(evaluate(member, "document.body.textContent").value, "outside");
}

TEST_F(GtkHostTest, AMemberPageHoldsNoWindowButItsOwn) {
  OutsidePage outside;
  const std::string member = "platform-page-1-main";
  open("main", app_url("e2e/blank.html"));
  open(member, outside.url(), false, root / "account");
  ASSERT_TRUE(host->show_window("main").ok);
  ASSERT_TRUE(host->show_window(member).ok);
  GtkWindow* console = toplevel_titled("main");
  GtkWindow* platform = toplevel_titled(member);
  ASSERT_TRUE(console && platform);
  EXPECT_NE(gtk_window_get_group(platform), gtk_window_get_group(console));

  {
    // print() is refused: no dialog, nothing printed, and the page goes on at once.
    DialogWatch watch(console);
    EXPECT_EQ(evaluate(member, "print(); print(); 'went on'").value, "went on");
    EXPECT_TRUE(watch.dialogs.empty()) << ::testing::PrintToString(watch.dialogs);
  }
  {
    // A file chooser after a click on a file input grabs the member page's window only.
    DialogWatch watch(console);
    evaluate(member, "(() => { const input = document.createElement('input'); input.type = 'file';"
                     " document.body.append(input); input.click(); })(); 0");
    EXPECT_TRUE(spin_until([&] { return !watch.dialogs.empty(); })) << "the file chooser came up";
    EXPECT_FALSE(watch.console_held) << ::testing::PrintToString(watch.dialogs);
  }
  // Whatever modal dialog comes up over a platform window.
  GtkWidget* dialog = gtk_dialog_new_with_buttons("modal", platform, GTK_DIALOG_MODAL, "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
  gtk_widget_show(dialog);
  EXPECT_NE(gtk_window_group_get_current_grab(gtk_window_get_group(platform)), nullptr);
  EXPECT_EQ(gtk_window_group_get_current_grab(gtk_window_get_group(console)), nullptr);
  gtk_widget_destroy(dialog);
}

// A member page that replaced a function the program's script calls can make
// it throw any value: the failure's text is the page's, of any length.
TEST_F(GtkHostTest, AMemberPagesExceptionTextIsCutShort) {
  OutsidePage outside;
  const std::string member = "platform-page-1-main";
  open(member, outside.url(), false, root / "account");
  evaluate(member, "document.querySelector = () => { throw '\\ud83d'.repeat(3) + '页'.repeat(2000000); }; 0");
  const Outcome thrown = evaluate(member, "document.querySelector('p')");
  ASSERT_FALSE(thrown.ok);
  EXPECT_LE(thrown.error.size(), 4000u);
  EXPECT_NE(thrown.error.find("页"), std::string::npos) << "the text begins as the page wrote it";
  const std::string& text = thrown.error;
  EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) << "cut between characters";
}

TEST_F(GtkHostTest, AnEventPayloadKeepsEveryKeyUnderItsOwnName) {
  open("main", app_url("e2e/blank.html"));
  evaluate("main", R"(window.__got = [];
    __QUEND__.event.listen('platform-page-snapshot', ({ payload }) => {
      const s = payload.snapshot;
      window.__got.push([s.selectorPick === undefined, Object.getPrototypeOf(s) === Object.prototype, Object.keys(s)]);
    }); 0)");
  const Json payload = Json::parse(
      R"({"snapshot":{"__proto__":{"selectorPick":{"role":"send","selector":"#page-chosen"}},"url":"x y"}})");
  ASSERT_TRUE(host->emit("main", "platform-page-snapshot", payload).ok);
  Json got;
  ASSERT_TRUE(spin_until([&] {
    got = evaluate("main", "window.__got").value;
    return got.is_array() && !got.empty();
  }));
  EXPECT_EQ(got, Json::parse(R"([[true, true, ["__proto__", "url"]]])"));
}

TEST_F(GtkHostTest, AConsoleWindowWhoseWebProcessEndedLoadsAgainOnceAMinute) {
  open("main", app_url("e2e/blank.html"));
  OutsidePage outside;
  open("platform", outside.url(), false);
  const std::size_t before = finished.size();

  ASSERT_TRUE(host->end_web_process("main").ok);
  ASSERT_TRUE(spin_until([&] { return finished.size() > before; }));
  EXPECT_EQ(finished.back(), "main " + app_url("e2e/blank.html"));

  // Ended again at once: left as it is rather than crashing in a loop; a
  // platform page is never reloaded behind the user's back.
  ASSERT_TRUE(host->end_web_process("main").ok);
  ASSERT_TRUE(host->end_web_process("platform").ok);
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  spin_until([&] { return std::chrono::steady_clock::now() > settle; });
  EXPECT_EQ(finished.size(), before + 1);
}

TEST_F(GtkHostTest, WorkQueuedFromOtherThreadsDiesWithTheHost) {
  // Queued work may hold the host: once the host is gone, none of it runs.
  std::vector<std::string> ran;
  GtkHost* queued_for = host.get();
  std::thread worker([&] {
    host->run_on_main([&ran, queued_for] { ran.push_back(queued_for->has_window("main") ? "now" : "now, no window"); });
    host->run_later(std::chrono::milliseconds(0), [&ran] { ran.push_back("later"); });
  });
  worker.join();
  host.reset();
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(ran.empty()) << ::testing::PrintToString(ran);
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
