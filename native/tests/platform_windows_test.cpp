// Platform windows with the fake host: the login window command, the window
// builder and its follow-up, the snapshot pipeline and selector calibration.
#include "platform_windows.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_host.h"
#include "page_scripts.h"
#include "temp_dir.h"

namespace zarn {
namespace {

using std::chrono::milliseconds;
using host::PageLoad;

// Drives the login window and calibration commands through a command table and a fake host, with
// no real window or clock. A test consents with accept(), opens a window, lets the loop build it,
// reports page loads, then answers the script evaluations that these and the poller hand to the
// host. Effects are read back from host.requests for window calls and from host.emitted for
// records sent to a console. Answers go to the oldest waiting evaluation, so a test must keep
// count of those it leaves open.
class PlatformWindowsTest : public ::testing::Test {
 protected:
  // Both command sets go into one table, so consent and the window commands pass through the same
  // handler with the same gate, as call() needs.
  PlatformWindowsTest() {
    add_inline_commands(table);
    add_platform_window_commands(table, windows);
  }

  // Runs a command and hands back its answer. The reply writes to a local of this function, so a
  // command must answer before invoke_handler returns; one that answers later fails the
  // expectation here, and the caller gets a failure instead of an empty optional.
  Outcome call(const std::string& name, const Json& args) {
    std::optional<Outcome> answer;
    host::CommandCall command{"main", name, args, host::Reply([&](const Outcome& o) { answer = o; })};
    invoke_handler(table, env, command);
    EXPECT_TRUE(answer.has_value()) << name;
    return answer.value_or(Outcome::failure("no answer"));
  }
  // The answer as one text: the result's JSON, or the error.
  std::string text(const Outcome& o) { return o.ok ? o.value.dump() : o.error; }

  // A fatal assertion inside a helper leaves only the helper: if consent fails, the test goes on
  // and its later opens answer with the consent refusal.
  void accept() { ASSERT_TRUE(call("accept_eula", {{"agreed", true}}).ok); }

  // Gives the command's answer only. On success the window does not exist yet, because the build
  // waits for the loop; use opened() when the test needs the window itself.
  Outcome open(const std::string& profile, const std::string& slot, const std::string& url = "http://127.0.0.1:5000/",
               const std::string& title = "平台") {
    return call("open_platform_login_window", {{"profile", profile}, {"slot", slot}, {"loginUrl", url}, {"title", title}});
  }
  // Opens a window and lets the main loop build it.
  std::string opened(const std::string& profile, const std::string& slot, const std::string& url = "http://127.0.0.1:5000/") {
    EXPECT_TRUE(open(profile, slot, url).ok);
    // A step of zero runs what is already due, the build, without reaching the first poll at 2 s
    // or the follow-up at 8 s.
    host.advance(milliseconds(0));
    // Put together from the arguments as given. The command trims spaces around the slot, so pass
    // trimmed values here or the label will name no window.
    return "platform-" + profile + "-" + slot;
  }
  // The start sends a "loading" record and the finish hands over a snapshot evaluation. That
  // evaluation stays waiting until the test answers it, ahead of those the poller adds later.
  void loaded(const std::string& label, const std::string& url = "http://127.0.0.1:5000/") {
    host.page_load(label, PageLoad::started, url);
    host.page_load(label, PageLoad::finished, url);
  }
  // Answers the oldest evaluation with a snapshot the script would give.
  void answer_snapshot(const Json& snapshot) { host.answer(Outcome::success(Json(snapshot.dump()))); }
  // The label comes first so that a comparison also covers which console window got the record.
  // Expected texts must list their keys in alphabetical order, as the dump writes them; a new
  // field goes in at its sorted place.
  std::vector<std::string> snapshot_texts() {
    std::vector<std::string> out;
    for (const auto& e : host.emitted) out.push_back(e.label + " " + e.payload.dump());
    return out;
  }
  // Matches whole entries, so a navigation has to be given with its address, and a label that
  // merely begins another one is not counted with it.
  int count_requests(const std::string& request) {
    return static_cast<int>(std::count(host.requests.begin(), host.requests.end(), request));
  }

  testing::TempDir temp;
  testing::FakeHost host;
  // Declared after host because it is built on it, and so destroyed before it. No timings are
  // passed, so the 2 s polling and 8 s follow-up that the tests step through are the defaults of
  // PlatformWindows; changing those defaults shifts the expectations below.
  PlatformWindows windows{host};
  GateState gate;
  CommandEnv env{host, gate, AppPaths{std::nullopt, std::nullopt, temp.path()}};
  CommandTable table;
};

TEST_F(PlatformWindowsTest, LoginWindowRefusals) {
  EXPECT_EQ(text(open("bad", "a b", "nonsense")), "请先阅读并同意最终用户许可协议") << "consent comes first";
  // Consent is still missing here, yet the answer names the missing key: the required keys are
  // read before consent is checked, while their values are judged after it.
  EXPECT_EQ(text(call("open_platform_login_window", {{"profile", "page-3"}, {"slot", "main"}, {"loginUrl", "x"}})),
            "invalid args `title` for command `open_platform_login_window`: command open_platform_login_window "
            "missing required key title");
  accept();
  // Put into the host directly, so that the rows for page-3 and main below meet a window that is
  // already open and could be focused or navigated by mistake.
  host.add_window("platform-page-3-main");
  struct Case {
    std::string profile, slot, url, expected;
  };
  // The first four rows carry a good address, so only the profile or slot can be at fault: page-5
  // is accepted elsewhere and page-6 is not, and a capital letter, 49 characters or an inner space
  // are refused. The last four have a good identity. An empty text or one without a scheme gets
  // the short message; an address that can be read but has another scheme or a user name gets the
  // longer one.
  const std::vector<Case> cases{
      {"page-6", "main", "http://a/", "页面配置或窗口标识无效"},
      {"Page-3", "main", "http://a/", "页面配置或窗口标识无效"},
      {"page-3", std::string(49, 'a'), "http://a/", "页面配置或窗口标识无效"},
      {"page-3", "a b", "http://a/", "页面配置或窗口标识无效"},
      {"page-3", "main", "", "登录地址无效"},
      {"page-3", "main", "two.example", "登录地址无效"},
      {"page-3", "main", "ftp://two.example/", "登录地址无效，只允许不含账号密码的 http/https 地址"},
      {"page-3", "main", "http://u:p@two.example/", "登录地址无效，只允许不含账号密码的 http/https 地址"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(open(c.profile, c.slot, c.url)), c.expected) << c.profile << "/" << c.slot;
  // Ten seconds cover the follow-up and several polls, so work that a refused call had queued
  // would show up in the requests.
  host.advance(milliseconds(10'000));
  EXPECT_TRUE(host.requests.empty()) << "an open window stays as it is when the address is refused";
}

TEST_F(PlatformWindowsTest, NewWindowIsBuiltHiddenAfterTheAnswerWithItsOwnDataFolder) {
  accept();
  struct Case {
    std::string profile, slot, url, title;
    std::string address, window_title;
    bool direct;
  };
  // Row one: spaces around the address go, the host name becomes lower case and the bare host
  // gains a slash. Row two: page-4 is sent to index.html and connects directly, and its blank
  // title is replaced by the profile name. Row three: the spaces around the slot are trimmed
  // before it is used for the label and the folder.
  const std::vector<Case> cases{
      {"page-3", "main", " https://Three.example ", "3号", "https://three.example/", "Zarn 人工登录 - 3号", false},
      {"page-4", "main", "https://four.example", "  ", "https://four.example/index.html", "Zarn 人工登录 - page-4", true},
      {"page-1", " admin-preview ", "http://127.0.0.1:8080", "一号", "http://127.0.0.1:8080/", "Zarn 人工登录 - 一号", false},
  };
  for (const auto& c : cases) {
    // The expected slot is trimmed by hand here, so the label and folder checks do not lean on the
    // code under test.
    std::string slot(c.slot == " admin-preview " ? "admin-preview" : c.slot);
    std::string label = "platform-" + c.profile + "-" + slot;
    EXPECT_EQ(text(open(c.profile, c.slot, c.url, c.title)),
              R"({"focused":false,"label":")" + label + R"(","manual":true,"opened":true})");
    EXPECT_FALSE(host.has_window(label)) << "built only after the command answered";
    host.advance(milliseconds(0));
    ASSERT_TRUE(host.has_window(label));
    const host::WindowOptions& o = host.windows[label].options;
    EXPECT_EQ(o.url, c.address);
    EXPECT_EQ(o.title, c.window_title);
    EXPECT_EQ(std::vector<int>({o.width, o.height, o.min_width, o.min_height}), std::vector<int>({1240, 880, 900, 620}));
    EXPECT_FALSE(o.visible);
    EXPECT_FALSE(o.app_window) << "a member page never gets the script API or the commands";
    EXPECT_EQ(o.direct_connections, c.direct);
    // Every slot, main included, keeps its login in a folder of its own.
    auto folder = temp.path() / "account-sessions" / c.profile / slot;
    EXPECT_EQ(o.data_dir, folder);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
  }
}

TEST_F(PlatformWindowsTest, AccountFolderFailures) {
  accept();
  // The commands read the paths from env at each call, so changing them between calls is enough to
  // reach each failure.
  env.paths.data_dir.reset();
  EXPECT_EQ(text(open("page-3", "main")), "无法定位账号会话目录: 用户数据目录未知");
  // The next line makes this path an ordinary file, and no folder can be created beneath a file.
  // Only the start of the message is compared because the rest is the system's own wording.
  env.paths.data_dir = temp.path() / "file";
  std::ofstream(temp.path() / "file") << "x";
  EXPECT_TRUE(text(open("page-3", "main")).starts_with("无法创建账号会话目录: ")) << text(open("page-3", "main"));
  // The folder is made before the command answers, so a failure there must leave no build queued
  // for the loop.
  host.advance(milliseconds(0));
  EXPECT_TRUE(host.windows.empty());
}

TEST_F(PlatformWindowsTest, OpenWindowIsFocusedAndPage4ReloadedWithItsEntry) {
  accept();
  std::string three = opened("page-3", "main");
  std::string four = opened("page-4", "account-2", "https://four.example/");
  host.requests.clear();
  // An open page-3 window is focused and keeps its page, so the different address given here has
  // no effect. Page-4 below is sent to its entry again: index.html is put in before the query,
  // turning "/?x=1" into "/index.html?x=1", and the focus follows.
  EXPECT_EQ(text(open("page-3", "main", "https://elsewhere.example/")),
            R"({"focused":true,"label":"platform-page-3-main","manual":true,"opened":false,"refreshed":false})");
  EXPECT_EQ(text(open("page-4", "account-2", "https://four.example/?x=1")),
            R"({"focused":true,"label":"platform-page-4-account-2","manual":true,"opened":false,"refreshed":true})");
  EXPECT_EQ(host.requests, (std::vector<std::string>{"focus:" + three, "navigate:" + four + " https://four.example/index.html?x=1",
                                                    "focus:" + four}));
  host.fail_navigate = "gone";
  EXPECT_EQ(text(open("page-4", "account-2", "https://four.example/")), "无法刷新4号页面入口: gone");
  host.fail_navigate.clear();
  // Tried on page-3 because page-4 would navigate first; with the navigation failure cleared, the
  // focus is the one step that can fail.
  host.fail_focus = "hidden";
  EXPECT_EQ(text(open("page-3", "main")), "无法聚焦已有登录窗口: hidden");
}

TEST_F(PlatformWindowsTest, TwoQuickOpensGiveOneWindowAndNoError) {
  accept();
  // Neither call finds a window, since the loop has not turned between them, so both report a
  // fresh opening. The second build must then notice the first one's window and stop quietly,
  // rather than ask the host again and report a taken label.
  Outcome first = open("page-2", "main"), second = open("page-2", "main");
  EXPECT_EQ(text(first), text(second));
  EXPECT_TRUE(second.ok);
  host.advance(milliseconds(10'000));
  EXPECT_EQ(count_requests("create:platform-page-2-main"), 1);
  EXPECT_TRUE(host.snapshots().empty()) << "no window-error record";
}

TEST_F(PlatformWindowsTest, RefusedBuildReportsWindowErrorOnce) {
  accept();
  host.fail_create = "label taken";
  // The command has succeeded by the time the host refuses the window, so the failure can reach
  // the user only as a record sent to the console of the same profile and slot.
  EXPECT_TRUE(open("page-3", "account-2").ok);
  host.advance(milliseconds(10'000));
  EXPECT_EQ(snapshot_texts(), std::vector<std::string>{
                                  R"(profile-page-3-account-2 {"profile":"page-3","slot":"account-2","snapshot":{"diagnostic":"window-build-error","domReadable":false,"error":"无法创建人工登录窗口：label taken","pageKind":"window-error","phase":"window-error"}})"});
  host.fail_create.clear();
  EXPECT_TRUE(open("page-3", "account-2").ok) << "a later open builds again";
  host.advance(milliseconds(0));
  EXPECT_TRUE(host.has_window("platform-page-3-account-2"));
}

TEST_F(PlatformWindowsTest, FollowUpShowsOnlyAWindowStillHidden) {
  accept();
  std::string slow = opened("page-1", "main");
  std::string quick = opened("page-2", "main");
  loaded(quick);
  EXPECT_EQ(host.requests.back(), "evaluate:" + quick);
  // Drops the show and focus that the finished load gave the quick window; a count of zero further
  // down then means that the follow-up did not repeat them.
  host.requests.clear();
  // Both windows were built at the same fake time, so 7,999 ms is one short of the follow-up and
  // the next millisecond reaches it exactly.
  host.advance(milliseconds(7'999));
  EXPECT_EQ(count_requests("show:" + slow), 0);
  host.advance(milliseconds(1));
  EXPECT_EQ(count_requests("show:" + slow), 1);
  EXPECT_EQ(count_requests("focus:" + slow), 1);
  EXPECT_EQ(count_requests("show:" + quick) + count_requests("focus:" + quick), 0) << "already shown by its load";

  std::string closed = opened("page-3", "main");
  // The follow-up is still queued when the window goes; it has to look the window up again and do
  // nothing when it is gone.
  host.destroy(closed);
  host.advance(milliseconds(10'000));
  EXPECT_EQ(count_requests("show:" + closed), 0);
}

TEST_F(PlatformWindowsTest, LoadsAndPollingSendSnapshotsToTheConsoleOfTheSameIdentity) {
  accept();
  std::string label = opened("page-3", "account-2");
  host.page_load(label, PageLoad::started, "http://127.0.0.1:5000/a");
  EXPECT_EQ(snapshot_texts().back(),
            R"(profile-page-3-account-2 {"profile":"page-3","slot":"account-2","snapshot":{"diagnostic":"page-load-started","pageKind":"loading","phase":"started","url":"http://127.0.0.1:5000/a"}})");
  host.page_load(label, PageLoad::finished, "http://127.0.0.1:5000/a");
  // The order matters: the hidden window is shown and focused on its first finished load, and only
  // then is the page read.
  EXPECT_EQ(host.requests, (std::vector<std::string>{"create:" + label, "show:" + label, "focus:" + label, "evaluate:" + label}));
  ASSERT_EQ(host.evaluations.size(), 1u);
  // Searched for rather than compared, because the script handed over has a guard around the
  // snapshot script. The evaluation is made under the page lock, which must be free again once the
  // answer has been handled.
  EXPECT_NE(host.evaluations[0].script.find(snapshot_script()), std::string::npos);
  EXPECT_EQ(host.evaluations[0].world, host::ScriptWorld::page);
  EXPECT_TRUE(host.evaluations[0].under_lock);
  answer_snapshot({{"url", "http://127.0.0.1:5000/a"}, {"loginState", "login-required"}});
  EXPECT_EQ(host.snapshots().back()["snapshot"], (Json{{"url", "http://127.0.0.1:5000/a"}, {"loginState", "login-required"}}));
  EXPECT_FALSE(testing::FakeHost::page_eval_lock_held());

  // Further loads: records and snapshots, but one poller, and no focus taken.
  for (int i = 0; i < 3; ++i) loaded(label, "http://127.0.0.1:5000/b");
  // The three loads left three evaluations waiting; answering them here lets each poll below be
  // matched with its own answer.
  for (int i = 0; i < 3; ++i) answer_snapshot({{"n", i}});
  EXPECT_EQ(count_requests("focus:" + label), 1) << "a later load never takes the focus";
  host.requests.clear();
  for (int round = 1; round <= 3; ++round) {
    host.advance(milliseconds(2'000));
    // The requests add up over the rounds, so round 3 expects exactly three entries. If each of
    // the four loads had started a poller of its own, the first round would already show four.
    EXPECT_EQ(host.requests, std::vector<std::string>(round, "evaluate:" + label));
    answer_snapshot({{"round", round}});
    EXPECT_EQ(host.snapshots().back()["snapshot"], (Json{{"round", round}, {"url", "http://127.0.0.1:5000/b"}}));
  }
  EXPECT_EQ(host.emitted.back().label, "profile-page-3-account-2");

  std::string main_label = opened("page-3", "main");
  loaded(main_label);
  answer_snapshot({{"x", 1}});
  EXPECT_EQ(host.emitted.back().label, "main") << "slot main reports to the window main";
}

// A link in the data folder would give one slot another slot's login (or a
// folder outside the data folder): refused like the single-instance folder.
TEST_F(PlatformWindowsTest, ASessionFolderReachedThroughALinkIsRefused) {
  accept();
  namespace fs = std::filesystem;
  const fs::path sessions = temp.path() / "account-sessions";
  const fs::path outside = temp.path() / "outside";
  fs::create_directories(sessions / "page-1" / "main");
  fs::create_directories(outside);
  // Two places for a link: the slot folder itself, leading to another slot's folder, and the
  // profile folder above it, leading outside. The second shows that parents are checked too, and
  // that the message names the link and not the slot folder below it.
  fs::create_directory_symlink(sessions / "page-1" / "main", sessions / "page-1" / "s2");
  fs::create_directory_symlink(outside, sessions / "page-2");
  struct Case {
    std::string profile, slot;
    fs::path link;
  };
  for (const Case& c : std::vector<Case>{{"page-1", "s2", sessions / "page-1" / "s2"},
                                         {"page-2", "s3", sessions / "page-2"}}) {
    EXPECT_EQ(text(open(c.profile, c.slot)), "账号会话目录不能是符号链接: " + c.link.string()) << c.slot;
  }
  host.advance(milliseconds(0));
  EXPECT_TRUE(host.windows.empty());
  EXPECT_TRUE(fs::is_empty(outside)) << "nothing is made through the link";
  EXPECT_TRUE(open("page-1", "s4").ok) << "a folder of its own is still made";
}

TEST_F(PlatformWindowsTest, APageSnapshotNeverSpeaksForTheProgram) {
  // Only the program states that a load started, a window was closed or
  // could not be built, or a snapshot failed; a page claiming it is refused.
  accept();
  std::string label = opened("page-3", "main");
  loaded(label);
  const std::string refused = "DOM 快照 JSON 无法解析：快照冒充程序自身的状态";
  // This answers the evaluation from the load, so the refusal has neither phase nor diagnostic.
  // The claims in the loop below answer polls, whose failure records carry both.
  answer_snapshot({{"diagnostic", "platform-window-destroyed"}, {"error", "人工登录窗口已关闭"},
                   {"pageKind", "window-closed"}, {"phase", "window-closed"}});
  EXPECT_EQ(host.snapshots().back()["snapshot"],
            (Json{{"domReadable", false}, {"error", refused}, {"pageKind", "snapshot-error"}}));
  // The rows show that one reserved word in one field is enough, even beside an ordinary value
  // such as the phase "finished". For diagnostic the key alone is refused, so null does not pass.
  // Values that are lists are refused whether or not they are nested.
  const std::vector<Json> claims{
      {{"phase", "window-closed"}, {"pageKind", "unrecognized"}},
      {{"phase", "started"}, {"pageKind", "unrecognized"}},
      {{"phase", "window-error"}},
      {{"phase", "poll-error"}},
      {{"phase", "finished"}, {"pageKind", "window-closed"}},
      {{"pageKind", "window-error"}},
      {{"pageKind", "snapshot-error"}},
      {{"pageKind", "loading"}},
      {{"phase", "finished"}, {"diagnostic", "page-load-started"}},
      {{"diagnostic", nullptr}},
      // The console reads these as texts: a list of one program word reads as that word.
      {{"phase", Json::array({"window-closed"})}},
      {{"phase", Json::array({Json::array({"started"})})}},
      {{"pageKind", Json::array({"window-closed"})}},
      // The console's own word for a page that never answered.
      {{"phase", "timeout"}},
      {{"pageKind", "snapshot-timeout"}},
  };
  for (const Json& claim : claims) {
    host.advance(milliseconds(2'000));
    answer_snapshot(claim);
    Json record = host.snapshots().back()["snapshot"];
    EXPECT_EQ(record["error"], refused) << claim.dump();
    EXPECT_EQ(record["phase"], "poll-error") << claim.dump();
    EXPECT_EQ(record["diagnostic"], "poll-json-error") << claim.dump();
  }
  // What the script itself states goes through.
  for (const std::string phase : {"finished", "loading"}) {
    host.advance(milliseconds(2'000));
    answer_snapshot({{"phase", phase}, {"pageKind", "dom-unreadable"}});
    EXPECT_EQ(host.snapshots().back()["snapshot"],
              (Json{{"pageKind", "dom-unreadable"}, {"phase", phase}, {"url", "http://127.0.0.1:5000/"}}));
  }
}

TEST_F(PlatformWindowsTest, ASnapshotCarriesTheAddressTheViewShowsNotThePagesClaim) {
  // A page that replaced the script's helpers may report any address, or
  // none; the console decides by the address whose page it really is.
  accept();
  std::string label = opened("page-3", "main");
  loaded(label, "https://elsewhere.example/ad.html");
  // A false address, none at all and null: each must be replaced by the one of the view. The
  // load's evaluation is still waiting, so the first claim answers that and the later ones answer
  // polls; both paths add the address alike.
  const std::vector<Json> claims{
      {{"url", "http://127.0.0.1:5000/index.html"}, {"loginState", "logged-in"}},
      {{"loginState", "logged-in"}},
      {{"url", nullptr}, {"loginState", "logged-in"}},
  };
  for (const auto& claim : claims) {
    host.advance(milliseconds(2'000));
    answer_snapshot(claim);
    EXPECT_EQ(host.snapshots().back()["snapshot"],
              (Json{{"url", "https://elsewhere.example/ad.html"}, {"loginState", "logged-in"}}))
        << claim.dump();
  }
}

TEST_F(PlatformWindowsTest, SnapshotResultsThatAreNotJson) {
  accept();
  std::string label = opened("page-5", "main");
  loaded(label);
  // An evaluation that succeeded with a text that is no JSON; the parser's message follows the
  // prefix. The failure further down is the other case, where the script gave no text and the
  // host's error is passed on.
  host.answer(Outcome::success("not json"));
  Json load_record = host.snapshots().back()["snapshot"];
  EXPECT_EQ(load_record.size(), 3u) << load_record.dump();
  EXPECT_EQ(load_record["pageKind"], "snapshot-error");
  EXPECT_EQ(load_record["domReadable"], false);
  EXPECT_TRUE(load_record["error"].get<std::string>().starts_with("DOM 快照 JSON 无法解析：[json.exception"));

  host.advance(milliseconds(2'000));
  host.answer(Outcome::failure("JavaScript exception"));
  EXPECT_EQ(host.snapshots().back()["snapshot"].dump(),
            R"({"diagnostic":"poll-json-error","domReadable":false,"error":"DOM 快照 JSON 无法解析：JavaScript exception","pageKind":"snapshot-error","phase":"poll-error"})");
  host.advance(milliseconds(2'000));
  // The text is a JSON string that itself holds JSON. One parse gives the string {"inner":1}, and
  // that is what must be sent; a second parse would turn it into an object.
  host.answer(Outcome::success(Json(R"("{\"inner\":1}")")));
  EXPECT_EQ(host.snapshots().back()["snapshot"], Json(R"({"inner":1})")) << "unwrapped once only";
}

TEST_F(PlatformWindowsTest, SnapshotTextNestedThousandsDeepIsRefusedNotParsed) {
  // The page may replace the script's JSON writer; its text is outside input.
  accept();
  std::string label = opened("page-3", "main");
  loaded(label);
  const int deep = 100'000;
  // The brackets match, so the text is valid JSON and its depth is the one ground for refusing it.
  host.answer(Outcome::success(Json(std::string(deep, '[') + std::string(deep, ']'))));
  Json record = host.snapshots().back()["snapshot"];
  EXPECT_EQ(record["pageKind"], "snapshot-error");
  EXPECT_EQ(record["error"], "DOM 快照 JSON 无法解析：JSON 嵌套超过 256 层");

  // Brackets inside texts are text, and a snapshot of ordinary depth passes.
  host.advance(milliseconds(2'000));
  Json nested = Json::array();
  // Starting from an empty array, 200 wraps make 201 levels, and the snapshot object around them
  // makes 202, below the limit of 256. The 1,000 brackets in the note would exceed it if those
  // inside texts were counted.
  for (int i = 0; i < 200; ++i) nested = Json::array({nested});
  answer_snapshot({{"note", std::string(1'000, '[')}, {"nested", nested}});
  EXPECT_EQ(host.snapshots().back()["snapshot"]["note"], std::string(1'000, '['));
}

TEST_F(PlatformWindowsTest, AnswersTheGuardRefusedInThePageAreFailureRecords) {
  // The guarded script hands over a text of acceptable length or tells why not.
  accept();
  std::string label = opened("page-3", "main");
  loaded(label);
  // Uses up the evaluation left by the load, so that each case below answers a poll and its record
  // has the poll's phase.
  answer_snapshot({{"url", "x"}});
  struct Case {
    Json answer;
    std::string error;
  };
  // The first two are the objects the guard returns in place of the text: a length over the limit
  // and a value of the wrong type. The array and null have neither form and are treated as not
  // being text.
  const std::vector<Case> cases{
      {{{"refused", "length"}, {"length", 40'000'000}}, "DOM 快照 JSON 无法解析：快照超过 500000 个字符"},
      {{{"refused", "type"}, {"type", "object"}}, "DOM 快照 JSON 无法解析：快照不是文本"},
      {Json::array({1, 2}), "DOM 快照 JSON 无法解析：快照不是文本"},
      {nullptr, "DOM 快照 JSON 无法解析：快照不是文本"},
  };
  for (const auto& c : cases) {
    host.advance(milliseconds(2'000));
    host.answer(Outcome::success(c.answer));
    Json record = host.snapshots().back()["snapshot"];
    EXPECT_EQ(record["error"], c.error) << c.answer.dump();
    EXPECT_EQ(record["phase"], "poll-error");
    EXPECT_EQ(record["pageKind"], "snapshot-error");
  }
}

TEST_F(PlatformWindowsTest, HalfASurrogatePairInThePageTextIsReadAsAReplacementCharacter) {
  // The script cuts texts at a fixed length, which may split an emoji; its
  // JSON writer then escapes the lone half.
  accept();
  std::string label = opened("page-3", "main");
  loaded(label);
  struct Case {
    std::string json_text;
    // Empty marks a text that must still be refused as invalid JSON.
    std::string read;
  };
  const std::vector<Case> cases{
      {R"({"text":"ab\ud83d"})", "ab\uFFFD"},
      {R"({"text":"\ude00x\ud83d\ud83d\ude00"})", "\uFFFDx\uFFFD\U0001F600"},
      {R"({"text":"\ud83d\ude00 \uD83D\uDE00 \u00e9"})", "\U0001F600 \U0001F600 \u00e9"},
      {R"({"text":"\\ud800 \\\ud800"})", "\\ud800 \\\uFFFD"},  // an escaped backslash before "ud800" is text
      {R"({"text":"\ud83d\u"})", ""},  // not JSON whatever the half
  };
  for (const auto& c : cases) {
    host.advance(milliseconds(2'000));
    // Given as raw text because answer_snapshot would write out a parsed value, and the escapes
    // under test would be lost.
    host.answer(Outcome::success(c.json_text));
    Json record = host.snapshots().back()["snapshot"];
    if (c.read.empty()) {
      EXPECT_EQ(record["pageKind"], "snapshot-error") << c.json_text;
    } else {
      EXPECT_EQ(record["text"], c.read) << c.json_text;
    }
  }
}

// A member page makes its address as long as it likes (history.replaceState
// takes megabytes): the address travels with every snapshot, cut short.
TEST_F(PlatformWindowsTest, AnAddressMegabytesLongReachesTheConsoleCutShort) {
  accept();
  const std::string huge = "http://127.0.0.1:5000/?" + std::string(5'000'000, 'x');
  std::string label = opened("page-3", "main");
  loaded(label, huge);
  // Records take their address from two sources: the load event for the start record and the view
  // for the page's snapshot. Both are made long here, and the loop below checks each record sent.
  host.windows[label].url = huge;
  host.advance(milliseconds(2'000));
  answer_snapshot({{"pageKind", "member"}});
  ASSERT_FALSE(host.emitted.empty());
  for (const auto& e : host.emitted) {
    const Json& url = e.payload["snapshot"]["url"];
    ASSERT_TRUE(url.is_string()) << e.payload.dump().substr(0, 200);
    EXPECT_LE(url.get<std::string>().size(), 10'000u);
    EXPECT_TRUE(url.get<std::string>().starts_with("http://127.0.0.1:5000/?xxx"));
  }
}

TEST_F(PlatformWindowsTest, ClosingStopsThePollerAndReportsOnce) {
  accept();
  std::string label = opened("page-2", "account-3");
  loaded(label);
  host.advance(milliseconds(2'000));
  // One from the finished load and one from the first poll, both unanswered when the window
  // closes.
  ASSERT_EQ(host.evaluations.size(), 2u);
  host.destroy(label);
  host.destroy(label);  // a second report of the same end changes nothing
  // The answer to an evaluation begun before the closing arrives after it. It must send nothing,
  // or the console would take the window to be alive again; the last text checked below is
  // therefore still the closing record.
  answer_snapshot({{"late", true}});
  host.requests.clear();
  host.advance(milliseconds(10'000));
  EXPECT_TRUE(host.requests.empty()) << "no further evaluation";
  std::vector<std::string> texts = snapshot_texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.find("window-closed") != std::string::npos; }), 1);
  EXPECT_EQ(texts.back(),
            R"(profile-page-2-account-3 {"profile":"page-2","slot":"account-3","snapshot":{"diagnostic":"platform-window-destroyed","error":"人工登录窗口已关闭","pageKind":"window-closed","phase":"window-closed"}})");
}

TEST_F(PlatformWindowsTest, FailedDispatchEndsThePollerUntilTheNextLoad) {
  accept();
  std::string label = opened("page-3", "main");
  // Set before the load so that handing over the script fails at once. The load's record gives the
  // host's reason and the address; the poll's record two seconds later has a fixed text and
  // neither of these.
  host.fail_evaluate = "view busy";
  loaded(label, "http://127.0.0.1:5000/x");
  EXPECT_EQ(host.snapshots().back()["snapshot"].dump(),
            R"({"diagnostic":"eval-dispatch-error","domReadable":false,"error":"无法读取远程页面 DOM：view busy","pageKind":"snapshot-error","url":"http://127.0.0.1:5000/x"})");
  host.advance(milliseconds(2'000));
  EXPECT_EQ(host.snapshots().back()["snapshot"].dump(),
            R"({"diagnostic":"poll-eval-error","domReadable":false,"error":"周期性 DOM 快照执行失败","pageKind":"snapshot-error","phase":"poll-error"})");
  std::size_t records = host.emitted.size();
  // With the host working again, silence for three more intervals shows that the poller stopped
  // rather than kept failing.
  host.fail_evaluate.clear();
  host.advance(milliseconds(6'000));
  EXPECT_EQ(host.emitted.size(), records) << "the poller has ended";

  // Only the start is reported, so no evaluation comes from a finished load: the two counted below
  // are polls at 2 s and 4 s. The second is made although the first has not been answered.
  host.page_load(label, PageLoad::started, "http://127.0.0.1:5000/y");
  host.evaluations.clear();
  host.advance(milliseconds(4'000));
  EXPECT_EQ(host.evaluations.size(), 2u) << "the next load starts polling again";
}

TEST_F(PlatformWindowsTest, Page4LoginRedirectUsesTheAddressTheViewShows) {
  accept();
  std::string four = opened("page-4", "main", "http://127.0.0.1:5000/");
  std::string three = opened("page-3", "main", "http://127.0.0.1:5000/");
  // The address the page claims here differs from the one its view shows, so a redirect built from
  // the claim would go to the wrong host.
  const Json asks_login = {{"loginState", "login-required"}, {"url", "https://elsewhere.example/index.html"}};
  struct Case {
    std::string label, current;
    Json snapshot;
    std::vector<std::string> expected;
  };
  // The first row keeps the origin of the view, drops the query and fragment and goes to
  // /login.html. The others stay put: already on the login page whatever the letter case, no web
  // address to build on, no login asked for, and a profile other than page-4.
  const std::vector<Case> cases{
      {four, "http://127.0.0.1:5000/index.html?a=1#b", asks_login,
       {"navigate:" + four + " http://127.0.0.1:5000/login.html"}},
      {four, "http://127.0.0.1:5000/Login.html", asks_login, {}},
      {four, "about:blank", asks_login, {}},
      {four, "http://127.0.0.1:5000/index.html", {{"loginState", "logged-in"}}, {}},
      {three, "http://127.0.0.1:5000/index.html", asks_login, {}},
  };
  for (const auto& c : cases) {
    loaded(c.label, c.current);
    // Loading shows the window and hands over a script; clearing those requests leaves only what
    // the snapshot's answer causes.
    host.requests.clear();
    answer_snapshot(c.snapshot);
    EXPECT_EQ(host.requests, c.expected) << c.current;
    Json sent = c.snapshot;
    sent["url"] = c.current;
    EXPECT_EQ(host.snapshots().back()["snapshot"], sent) << "the snapshot is sent all the same";
  }
}

TEST_F(PlatformWindowsTest, PickRefusals) {
  const Json args = {{"profile", "page-3"}, {"slot", "main"}, {"role", "input"}};
  EXPECT_EQ(text(call("pick_platform_selector", args)), "请先阅读并同意最终用户许可协议");
  accept();
  EXPECT_EQ(text(call("pick_platform_selector", {{"profile", "page-3"}, {"slot", "main"}})),
            "invalid args `role` for command `pick_platform_selector`: command pick_platform_selector missing required key role");
  struct Case {
    std::string profile, slot, role, expected;
  };
  // Identity and role are judged before the window is looked up. The role is case-sensitive, so
  // "Input" is refused, and the last row is valid throughout and fails only because no window is
  // open.
  const std::vector<Case> cases{
      {"page-9", "main", "input", "页面配置或窗口标识无效"},
      {"page-3", "", "input", "页面配置或窗口标识无效"},
      {"page-3", "main", "Input", "页面校准字段无效"},
      {"page-3", "main", "", "页面校准字段无效"},
      {"page-3", "main", "send", "请先打开人工登录容器"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(call("pick_platform_selector", {{"profile", c.profile}, {"slot", c.slot}, {"role", c.role}})), c.expected);
  }
  host.add_window("main");  // a console window is no platform window
  EXPECT_EQ(text(call("pick_platform_selector", {{"profile", "page-3"}, {"slot", "main"}, {"role", "send"}})),
            "请先打开人工登录容器");
  opened("page-3", "main");
  // The window was opened without a load, so no evaluation is waiting, and the empty list below
  // shows that the refused picker left none behind.
  host.fail_evaluate = "view busy";
  EXPECT_EQ(text(call("pick_platform_selector", args)), "无法启动页面校准：view busy");
  EXPECT_TRUE(host.evaluations.empty());
}

TEST_F(PlatformWindowsTest, PickComesOnlyFromThePickersWorldAndOnlyWhenTheUserAskedForIt) {
  accept();
  std::string label = opened("page-3", "main");
  loaded(label);
  const Json forged = {{"role", "input"}, {"selector", "#forged"}};
  // Also answers the evaluation from the load, so the picker's script is the first one waiting
  // when it is checked below.
  answer_snapshot({{"selectorPick", forged}});
  EXPECT_TRUE(host.snapshots().back()["snapshot"]["selectorPick"].is_null()) << "nobody asked for a pick";

  EXPECT_EQ(text(call("pick_platform_selector", {{"profile", " page-3 "}, {"slot", "main"}, {"role", " input "}})),
            R"({"profile":"page-3","role":"input","slot":"main","started":true})");
  ASSERT_EQ(host.evaluations.size(), 1u);
  EXPECT_EQ(host.evaluations[0].script, "(" + selector_picker_script() + ")( \"input\" )");
  EXPECT_EQ(host.evaluations[0].world, host::ScriptWorld::console) << "out of the page's reach";
  EXPECT_FALSE(host.evaluations[0].under_lock);
  // The picker script has its own answer; leaving it open would make the next answers land on the
  // wrong evaluations.
  host.answer(Outcome::success());

  // Each snapshot while the calibration runs first takes the pick out of the
  // picker's world; what the page's own globals say is never a pick.
  struct Step {
    Json taken;  // what the picker's world holds
    Json delivered;
  };
  const Json input_pick = {{"role", "input"}, {"selector", "#amount"}, {"pickedAt", "2026-01-01T00:00:00.000Z"}};
  // One step for each poll. A pick with the wrong role or without a text selector is dropped and
  // the calibration goes on, as the next step's console-world request shows. The fourth fits and
  // is delivered unchanged, its extra pickedAt included.
  const std::vector<Step> steps{
      {nullptr, nullptr},                                        // no click yet, whatever the page says
      {{{"role", "send"}, {"selector", "#other"}}, nullptr},     // another role than the one asked for
      {{{"role", "input"}, {"selector", 7}}, nullptr},           // no selector text
      {input_pick, input_pick},
  };
  for (const auto& step : steps) {
    host.requests.clear();
    host.advance(milliseconds(2'000));
    // The pick has to be fetched before the page is read, so that it can travel with that same
    // snapshot. The first answer below therefore belongs to the picker's world and the second to
    // the page.
    ASSERT_EQ(host.requests, (std::vector<std::string>{"evaluate-console-world:" + label, "evaluate:" + label}));
    EXPECT_FALSE(host.evaluations[0].under_lock);
    host.answer(Outcome::success(step.taken));
    answer_snapshot({{"selectorPick", forged}, {"url", "x"}});
    EXPECT_EQ(host.snapshots().back()["snapshot"]["selectorPick"], step.delivered) << step.taken.dump();
  }
  // Delivered once: the calibration is over, nothing more is taken.
  host.requests.clear();
  host.advance(milliseconds(2'000));
  EXPECT_EQ(host.requests, std::vector<std::string>{"evaluate:" + label});
  answer_snapshot({{"selectorPick", input_pick}});
  EXPECT_TRUE(host.snapshots().back()["snapshot"]["selectorPick"].is_null());

  // A pick waits for a snapshot of the page: a failure record does not carry it.
  ASSERT_TRUE(call("pick_platform_selector", {{"profile", "page-3"}, {"slot", "main"}, {"role", "send"}}).ok);
  host.answer(Outcome::success());
  const Json send_pick = {{"role", "send"}, {"selector", "#go"}};
  host.advance(milliseconds(2'000));
  host.answer(Outcome::success(send_pick));
  // The pick has been taken but the snapshot meant to carry it fails. It is kept for the next good
  // one, which is why the following poll reads the page without asking the picker's world again.
  host.answer(Outcome::failure("JavaScript exception"));
  EXPECT_FALSE(host.snapshots().back()["snapshot"].contains("selectorPick"));
  host.advance(milliseconds(2'000));
  ASSERT_EQ(host.evaluations.size(), 1u) << "taken already";
  answer_snapshot({{"url", "x"}});
  EXPECT_EQ(host.snapshots().back()["snapshot"]["selectorPick"], send_pick);

  // A page load ends the picker in the page: an unread pick, and one taken
  // but not yet delivered, are dropped with it.
  for (bool taken_before_load : {true, false}) {
    ASSERT_TRUE(call("pick_platform_selector", {{"profile", "page-3"}, {"slot", "main"}, {"role", "send"}}).ok);
    host.answer(Outcome::success());
    host.advance(milliseconds(2'000));
    if (taken_before_load) host.answer(Outcome::success(send_pick));
    host.page_load(label, PageLoad::started, "http://127.0.0.1:5000/");
    if (!taken_before_load) host.answer(Outcome::success(send_pick));
    answer_snapshot({{"url", "x"}, {"selectorPick", nullptr}});
    EXPECT_TRUE(host.snapshots().back()["snapshot"]["selectorPick"].is_null()) << taken_before_load;
  }
}

}  // namespace
}  // namespace zarn
