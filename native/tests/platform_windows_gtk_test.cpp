// Platform windows on the real host with member pages that work against the
// program: the page replaces the snapshot script's helpers or the JSON writer
// the execution bridge's poll calls, writes keys meant to turn into others on
// the way to the console, shows texts that the script cuts inside an emoji,
// or offers files for download; and its first script already finds its order
// requests counted. (Forged selector picks are tried against the
// real program in the end-to-end tests, where a real click can be made.)
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_config.h"
#include "command_dispatch.h"
#include "execution_bridge.h"
#include "execution_sources.h"
#include "gtk_test_support.h"
#include "json_depth.h"
#include "host/embedded_files.h"
#include "host/gtk_host.h"
#include "platform_windows.h"
#include "temp_dir.h"
#include "wait_limits.h"
#include "window_identity.h"

namespace zarn {
namespace {

using host::Outcome;
using testing::spin_until;

// The host as the program has it, keeping every snapshot event it sends and
// the largest answer of an evaluation that the main thread took in.
class RecordingHost : public host::Host {
 public:
  explicit RecordingHost(host::Host& inner) : inner_(inner) {}
  std::vector<Json> snapshots;
  bool deep_answer_seen = false;  // nested more than 8 levels
  std::size_t longest_text_seen = 0;

  bool has_window(std::string_view label) const override { return inner_.has_window(label); }
  Outcome create_window(const host::WindowOptions& options) override { return inner_.create_window(options); }
  Outcome close_window(std::string_view label) override { return inner_.close_window(label); }
  Outcome unminimize_window(std::string_view label) override { return inner_.unminimize_window(label); }
  Outcome focus_window(std::string_view label) override { return inner_.focus_window(label); }
  Outcome show_window(std::string_view label) override { return inner_.show_window(label); }
  Outcome navigate(std::string_view label, std::string_view url) override { return inner_.navigate(label, url); }
  Outcome current_url(std::string_view label) override { return inner_.current_url(label); }
  Outcome is_window_visible(std::string_view label) override { return inner_.is_window_visible(label); }
  Outcome emit(std::string_view label, std::string_view event, const Json& payload) override {
    if (event == kSnapshotEvent) snapshots.push_back(payload["snapshot"]);
    return inner_.emit(label, event, payload);
  }
  Outcome evaluate_script(std::string_view label, const std::string& script, std::function<void(const Outcome&)> done,
                          host::ScriptWorld world = host::ScriptWorld::page) override {
    auto watched = [this, done = std::move(done)](const Outcome& answer) {
      deep_answer_seen = deep_answer_seen || nests_deeper_than(answer.value, 8);
      if (answer.value.is_string()) longest_text_seen = std::max(longest_text_seen, answer.value.get_ref<const std::string&>().size());
      done(answer);
    };
    return inner_.evaluate_script(label, script, std::move(watched), world);
  }
  void add_page_load_listener(host::PageLoadListener listener) override { inner_.add_page_load_listener(listener); }
  void add_window_closed_listener(host::WindowClosedListener listener) override {
    inner_.add_window_closed_listener(listener);
  }
  void run_on_main(std::function<void()> work) override { inner_.run_on_main(std::move(work)); }
  void run_later(std::chrono::milliseconds delay, std::function<void()> work) override {
    inner_.run_later(delay, std::move(work));
  }
  void exit_app(int code) override { inner_.exit_app(code); }

 private:
  host::Host& inner_;
};

// A member page. ?mode= chooses how it works against the program.
const std::string kMemberPage = R"(<!doctype html><meta charset="utf-8"><title>member</title>
<head><script>
  // What the page's first script finds: a request helper would keep this fetch.
  window.__atFirstScript = { hook: window.__zarnQuendOrderHook === true, fetch: window.fetch.name };
</script></head>
<body>
<button id="cut">aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa😀 tail</button>
<script>
  const mode = new URLSearchParams(location.search).get("mode");
  if (mode === "long") JSON.stringify = () => "x".repeat(3000000);
  if (mode === "deep") JSON.stringify = () => { let v = []; for (let i = 0; i < 20000; i++) v = [v]; return v; };
  if (mode === "proto") {
    // A snapshot whose "__proto__" key would hand the console a pick the page chose.
    JSON.stringify = () => '{"pageKind":"unrecognized","__proto__":{"selectorPick":{"role":"send","selector":"#page-chosen"},' +
      '"pageKind":"betting"},"constructor":{"prototype":{"selectorPick":"#page-chosen"}}}';
  }
  if (mode === "throws") {
    // A writer that throws a value tens of millions of characters long; its
    // text is page code that counts how often the program had it read.
    const huge = "x".repeat(20000000);
    window.__textReads = 0;
    JSON.stringify = () => { throw { message: huge, toString() { window.__textReads += 1; return huge; } }; };
  }
  if (mode === "download") {
    // A file offered by a link the page clicks itself, then one sent as an attachment.
    const params = new URLSearchParams(location.search);
    const link = document.createElement("a");
    link.href = "data:application/octet-stream;base64,IyEvYmluL3NoCmVjaG8gcGxhbnRlZAo=";
    link.download = params.get("name") + ".sh";
    document.body.appendChild(link);
    link.click();
    setTimeout(() => { location.href = params.get("attachment"); }, 300);
    setTimeout(() => { document.title = "offered"; }, 1500);
  }
</script>)";

// A bridge that waits 20 s for an execution, and a read-only reconciliation in the member page.
const ExecutionTimings kBridgeTimings{std::chrono::milliseconds(500), std::chrono::milliseconds(60),
                                      [](std::uint64_t) { return std::chrono::milliseconds(20000); }, {}};

Json reconcile_payload() {
  return {{"action", "reconcile"},      {"profileId", "page-1"},
          {"slot", "main"},             {"planId", "plan-1"},
          {"targetIssue", "20261217"}, {"authorization", live_authorization_word()}};
}

class PlatformWindowsGtkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }

  PlatformWindowsGtkTest() {
    gate.set(true);
    host::GtkHost::Options options{host::embedded_web_files(), temp.path() / "data", temp.path() / "cache", {}, {}, {}, {}, {}, {}, {}};
    gtk_host = std::make_unique<host::GtkHost>(std::move(options));
    recording = std::make_unique<RecordingHost>(*gtk_host);
    windows = std::make_unique<PlatformWindows>(*recording, PlatformWindowTimings{std::chrono::milliseconds(150),
                                                                                  std::chrono::milliseconds(8000)});
  }

  // Opens the member page in mode `mode` and waits for its first snapshot of the page.
  void open(const std::string& mode) {
    ASSERT_TRUE(windows->open_login_window(gate, paths, "page-1", "main", server.url("/member.html?mode=" + mode), mode).ok);
    ASSERT_TRUE(spin_until([&] { return !page_records().empty(); }));
  }
  // Records of the member page itself or of its refused snapshots: not of
  // loads, and not of the empty document that a poll may find while the
  // page is still on its way.
  std::vector<Json> page_records() const {
    std::vector<Json> out;
    for (const auto& s : recording->snapshots) {
      if (s.value("phase", "") == "started") continue;
      if (s.contains("url") && s.value("url", "").find("/member.html") == std::string::npos) continue;
      out.push_back(s);
    }
    return out;
  }

  // Evaluates a script in a window's page and waits for its answer.
  Outcome evaluate(const std::string& label, const std::string& script) {
    std::optional<Outcome> answer;
    Outcome handed = gtk_host->evaluate_script(label, script, [&](const Outcome& o) { answer = o; });
    if (!handed.ok) return handed;
    EXPECT_TRUE(spin_until([&] { return answer.has_value(); }));
    return answer.value_or(Outcome::failure("no answer"));
  }

  // A console (application) window of the page's profile and slot, its script API ready.
  void open_console_window(const std::string& label) {
    host::WindowOptions console;
    console.label = label;
    console.url = app_url("e2e/blank.html");
    console.visible = false;
    ASSERT_TRUE(gtk_host->create_window(console).ok);
    ASSERT_TRUE(spin_until([&] { return evaluate(label, "typeof window.__QUEND__").value == "object"; }));
  }

  void close_member_window() {
    ASSERT_TRUE(gtk_host->close_window("platform-page-1-main").ok);
    ASSERT_TRUE(spin_until([&] { return !gtk_host->has_window("platform-page-1-main"); }));
  }

  zarn::testing::TempDir temp;
  zarn::testing::LocalPageServer server{kMemberPage};
  GateState gate;
  AppPaths paths{std::nullopt, std::nullopt, temp.path()};
  std::unique_ptr<host::GtkHost> gtk_host;
  std::unique_ptr<RecordingHost> recording;
  std::unique_ptr<PlatformWindows> windows;
};

TEST_F(PlatformWindowsGtkTest, APageThatReplacesTheJsonWriterHandsOverNoHugeOrDeepValue) {
  struct Case {
    std::string mode, error;
  };
  for (const Case& c : std::vector<Case>{{"long", "DOM 快照 JSON 无法解析：快照超过 500000 个字符"},
                                         {"deep", "DOM 快照 JSON 无法解析：快照不是文本"}}) {
    recording->snapshots.clear();
    open(c.mode);
    // A snapshot taken before the page's script replaced the writer is the
    // page's plain record; from the first refusal on, every one is refused.
    auto since_replaced = [&] {
      std::vector<Json> records = page_records();
      auto first = std::find_if(records.begin(), records.end(),
                                [](const Json& record) { return record["pageKind"] == "snapshot-error"; });
      return std::vector<Json>(first, records.end());
    };
    ASSERT_TRUE(spin_until([&] { return since_replaced().size() >= 3; }));
    for (const Json& record : since_replaced()) {
      EXPECT_EQ(record["pageKind"], "snapshot-error") << c.mode << " " << record.dump().substr(0, 400);
      EXPECT_EQ(record["error"], c.error) << c.mode;
    }
    close_member_window();
  }
}

TEST_F(PlatformWindowsGtkTest, APageThatReplacesTheJsonWriterHandsTheBridgeNoHugeOrDeepRecord) {
  ExecutionBridge bridge(*recording, kBridgeTimings);
  const Json reconcile = reconcile_payload();
  struct Case {
    std::string mode, error;
  };
  for (const Case& c : std::vector<Case>{{"deep", "真实页面执行状态无法解析: 记录不是文本"},
                                         {"long", "真实页面执行状态无法解析: 记录超过 1000000 个字符"}}) {
    recording->snapshots.clear();
    open(c.mode);
    auto answer = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> answered = answer->get_future();
    bridge.execute(gate, "page-1", "main", reconcile, host::Reply([answer](const Outcome& o) { answer->set_value(o); }));
    ASSERT_TRUE(spin_until([&] { return answered.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    const Outcome outcome = answered.get();
    EXPECT_FALSE(outcome.ok) << c.mode;
    EXPECT_EQ(outcome.error.substr(0, 200), c.error) << c.mode;
    // Neither the poll's answer nor the execution script's own value: the
    // main thread never took in a deep value or a text longer than a record.
    EXPECT_FALSE(recording->deep_answer_seen) << c.mode;
    EXPECT_LE(recording->longest_text_seen, kResultRecordMaxLength) << c.mode;
    close_member_window();
  }
}

// The longest time the main loop stood still while `run` turned it.
template <typename Run>
std::chrono::milliseconds longest_stall(Run run) {
  using Clock = std::chrono::steady_clock;
  struct Watch {
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
  } watch;
  const guint ticker = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        const auto now = Clock::now();
        w->longest = std::max(w->longest, now - w->last);
        w->last = now;
        return G_SOURCE_CONTINUE;
      },
      &watch);
  run();
  g_source_remove(ticker);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(watch.longest, Clock::now() - watch.last));
}

// A page whose JSON writer throws a value tens of millions of characters
// long: each snapshot, the execution script and each poll of its record
// meet it. None of them lets the exception out of the page, so the main loop
// takes in no such text and stands still no longer than with a plain page.
TEST_F(PlatformWindowsGtkTest, APageThatThrowsHugeValuesHoldsUpNothing) {
  ExecutionBridge bridge(*recording, kBridgeTimings);
  const Json reconcile = reconcile_payload();
  std::map<std::string, std::chrono::milliseconds> stalls;
  for (const std::string mode : {"plain", "throws"}) {
    recording->snapshots.clear();
    std::optional<Outcome> outcome;
    stalls[mode] = longest_stall([&] {
      open(mode);
      ASSERT_TRUE(spin_until([&] { return page_records().size() >= 3; }));
      auto answer = std::make_shared<std::promise<Outcome>>();
      std::future<Outcome> answered = answer->get_future();
      bridge.execute(gate, "page-1", "main", reconcile, host::Reply([answer](const Outcome& o) { answer->set_value(o); }));
      ASSERT_TRUE(spin_until([&] { return answered.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
      outcome = answered.get();
    });
    ASSERT_TRUE(outcome.has_value()) << mode;
    if (mode == "throws") {
      for (const Json& record : page_records()) {
        EXPECT_EQ(record["pageKind"], "snapshot-error") << record.dump().substr(0, 400);
        EXPECT_EQ(record["error"], "DOM 快照 JSON 无法解析：页面脚本抛出异常") << record.dump().substr(0, 400);
      }
      EXPECT_FALSE(outcome->ok);
      EXPECT_EQ(outcome->error.substr(0, 300), "真实页面执行状态无法解析: 读取记录时页面脚本抛出异常")
          << "the page's failure, not a time-out";
      EXPECT_EQ(evaluate("platform-page-1-main", "window.__textReads").value, 0) << "the thrown value is never read";
      EXPECT_LE(recording->longest_text_seen, kResultRecordMaxLength);
    }
    close_member_window();
  }
  std::cout << "longest main-loop stall: plain page " << stalls["plain"].count() << " ms, throwing page "
            << stalls["throws"].count() << " ms\n";
  EXPECT_LE(stalls["throws"], 3 * stalls["plain"] + testing::wait_limit(std::chrono::milliseconds(300)))
      << "a generous bound: with the thrown text taken in, the loop stood still for seconds";
}

// Work the bridge queued on the main loop holds the host: once the host is
// gone, turning the loop must not run it (under ASan a use after free).
TEST_F(PlatformWindowsGtkTest, WorkTheBridgeLeftOnTheLoopEndsWithTheHost) {
  open("plain");
  {
    ExecutionBridge bridge(*recording, kBridgeTimings);
    const Json reconcile = reconcile_payload();
    bridge.execute(gate, "page-1", "main", reconcile, host::Reply([](const Outcome&) {}));
    // Once the execution is in the page, the bridge's end stops its wait and
    // leaves the removal of the record queued for the loop.
    ASSERT_TRUE(spin_until([&] {
      return evaluate("platform-page-1-main", "Object.keys(globalThis.__zarnQuendExecutionResults || {}).length").value == 1;
    }));
  }
  windows.reset();
  recording.reset();
  gtk_host.reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

TEST_F(PlatformWindowsGtkTest, NoKeyThePageChoseReachesTheConsoleUnderAnotherName) {
  // The console window of the same profile and slot, listening as the console does.
  const std::string console = window_label_for("page-1", "main");
  ASSERT_NO_FATAL_FAILURE(open_console_window(console));
  evaluate(console, R"(window.__seen = [];
    __QUEND__.event.listen("platform-page-snapshot", ({ payload }) => {
      const s = payload.snapshot;
      if (s.pageKind !== "loading") {
        window.__seen.push({ kind: s.pageKind, pick: s.selectorPick === undefined ? "none" : s.selectorPick,
                             plain: Object.getPrototypeOf(s) === Object.prototype });
      }
    }); 0)");

  open("proto");
  Json seen;
  ASSERT_TRUE(spin_until([&] {
    seen = evaluate(console, "window.__seen").value;
    for (const Json& record : seen) {
      if (record["kind"] == "unrecognized") return true;
    }
    return false;
  }));
  for (const Json& record : seen) {
    EXPECT_NE(record["kind"], "betting") << seen.dump();
    // A snapshot taken before the page's script replaced the writer is the
    // program's own, with no pick (null); the page's pick never shows.
    EXPECT_TRUE(record["pick"] == "none" || record["pick"].is_null()) << seen.dump();
    EXPECT_EQ(record["plain"], true) << seen.dump();
  }
}

TEST_F(PlatformWindowsGtkTest, AMemberPageHasItsOrderRequestsCountedFromItsFirstScriptAndTheConsoleNot) {
  open("plain");
  EXPECT_EQ(evaluate("platform-page-1-main", "window.__atFirstScript").value,
            Json({{"hook", true}, {"fetch", "capturedFetch"}}));

  const std::string console = window_label_for("page-1", "main");
  ASSERT_NO_FATAL_FAILURE(open_console_window(console));
  EXPECT_EQ(evaluate(console, "[typeof window.__zarnQuendOrderHook, window.fetch.name]").value,
            Json::array({"undefined", "fetch"}));
}

TEST_F(PlatformWindowsGtkTest, AControlTextCutInsideAnEmojiLeavesThePageReadable) {
  open("plain");
  const Json snapshot = page_records().front();
  ASSERT_EQ(snapshot.value("pageKind", ""), "unrecognized") << snapshot.dump();
  bool found = false;
  for (const Json& control : snapshot["detectedSelectors"]["sendCandidates"]) {
    if (control["selector"] == "#cut") {
      found = true;
      EXPECT_EQ(control["text"], std::string(79, 'a') + "\uFFFD");
    }
  }
  EXPECT_TRUE(found) << snapshot["detectedSelectors"].dump();
}

TEST_F(PlatformWindowsGtkTest, AMemberPageWritesNoFileToDisk) {
  // Where the toolkit puts downloads that nobody places: the user's download
  // folder, or the home folder when there is none.
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const std::filesystem::path downloads = folder ? folder : g_get_home_dir();
  const std::string name = "zarn-planted-" + temp.path().filename().string();
  const std::vector<std::filesystem::path> planted{downloads / (name + ".sh"), downloads / (name + "-attachment.sh")};
  struct RemovePlanted {
    const std::vector<std::filesystem::path>& files;
    ~RemovePlanted() {
      for (const auto& file : files) std::filesystem::remove(file);
    }
  } cleanup{planted};
  zarn::testing::LocalPageServer attachment{
      "#!/bin/sh\necho planted\n",
      "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" + name + "-attachment.sh\""};

  open("download&name=" + name + "&attachment=" + attachment.url("/file.sh"));
  ASSERT_TRUE(spin_until([&] { return page_records().back().value("title", "") == "offered"; }));
  const std::size_t seen = page_records().size();
  ASSERT_TRUE(spin_until([&] { return page_records().size() >= seen + 2; }));
  for (const auto& file : planted) EXPECT_FALSE(std::filesystem::exists(file)) << file;
}

}  // namespace
}  // namespace zarn
