// Platform windows on the real host with member pages that work against the
// program: the page replaces the snapshot script's helpers, or shows texts
// that the script cuts inside an emoji. (Forged selector picks are tried
// against the real program in the end-to-end tests, where a real click can
// be made.)
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "command_dispatch.h"
#include "gtk_test_support.h"
#include "host/embedded_files.h"
#include "host/gtk_host.h"
#include "platform_windows.h"
#include "temp_dir.h"

namespace zarn {
namespace {

using host::Outcome;
using testing::spin_until;

// The host as the program has it, keeping every snapshot event it sends.
class RecordingHost : public host::Host {
 public:
  explicit RecordingHost(host::Host& inner) : inner_(inner) {}
  std::vector<Json> snapshots;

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
    return inner_.evaluate_script(label, script, std::move(done), world);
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
<body>
<button id="cut">aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa😀 tail</button>
<script>
  const mode = new URLSearchParams(location.search).get("mode");
  if (mode === "long") JSON.stringify = () => "x".repeat(3000000);
  if (mode === "deep") JSON.stringify = () => { let v = []; for (let i = 0; i < 20000; i++) v = [v]; return v; };
</script>)";

class PlatformWindowsGtkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }

  PlatformWindowsGtkTest() {
    gate.set(true);
    host::GtkHost::Options options{host::embedded_web_files(), temp.path() / "data", temp.path() / "cache", {}, {}};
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
  // Records of the page itself or of its refused snapshots (not loads).
  std::vector<Json> page_records() const {
    std::vector<Json> out;
    for (const auto& s : recording->snapshots) {
      if (s.value("phase", "") != "started") out.push_back(s);
    }
    return out;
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
    ASSERT_TRUE(spin_until([&] { return page_records().size() >= 3; }));
    for (const Json& record : page_records()) {
      EXPECT_EQ(record["pageKind"], "snapshot-error") << c.mode;
      EXPECT_EQ(record["error"], c.error) << c.mode;
    }
    ASSERT_TRUE(gtk_host->close_window("platform-page-1-main").ok);
    ASSERT_TRUE(spin_until([&] { return !gtk_host->has_window("platform-page-1-main"); }));
  }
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

}  // namespace
}  // namespace zarn
