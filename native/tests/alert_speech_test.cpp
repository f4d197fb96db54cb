/*
 * Tests the cleaning of spoken texts, the speech command line, and the queue that runs one speech
 * program at a time for all windows. The queue tests start a real child process, a small shell
 * script that writes its progress to a log, and turn the GLib main loop by hand until the replies
 * arrive. Replies are collected in the order they come, so the expected lists check the sequence
 * as well as the results.
 */
#include "alert_speech.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AlertSpeech, TextIsCappedCleanedAndValid) {
  std::string long_text;
  // Each of these characters takes three bytes, so the size check below shows that the cap counts
  // characters, not bytes, and cuts none in half.
  for (int i = 0; i < 400; ++i) long_text += "语";
  // Outer blanks go, inner line breaks and tabs become spaces, a stray byte becomes U+FFFD (EF BF
  // BD), and a text of line breaks alone ends up empty.
  const std::pair<std::string, std::string> cases[] = {
      {"  甲爆掉了 ", "甲爆掉了"},
      {"异常\n提醒\t一", "异常 提醒 一"},
      {"-v en --help", "-v en --help"},
      {"bad\xff", "bad\xEF\xBF\xBD"},
      {"\n\n", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(spoken_text(text), expected) << text;
  EXPECT_EQ(spoken_text(long_text).size(), kMaxSpokenCharacters * 3);
}

TEST(AlertSpeech, CommandUsesTheMandarinVoiceAndReadsTheText) {
  // The text is not among the arguments but goes in through standard input, so one such as "-v en
  // --help" cannot be read as options.
  EXPECT_EQ(speech_command("/usr/bin/espeak-ng", std::nullopt),
            (std::vector<std::string>{"/usr/bin/espeak-ng", "-v", "cmn", "--stdin"}));
  EXPECT_EQ(speech_command("/usr/bin/espeak-ng", fs::path("/tmp/a.wav")),
            (std::vector<std::string>{"/usr/bin/espeak-ng", "-v", "cmn", "--stdin", "-w", "/tmp/a.wav"}));
}

// A stand-in for espeak-ng that logs its start, arguments, input and end;
// texts holding "slow" take a while, "hang" never end, "fail" exits with 1.
class SpeechTest : public ::testing::Test {
 protected:
  // The script reads all its input before it logs anything. "hang" uses exec so that the sleep
  // takes over the shell's process and ending that process leaves no child behind; "fail" exits
  // before its "end" line is written.
  void SetUp() override {
    program = temp / "fake-espeak";
    std::ofstream(program) << "#!/bin/sh\n"
                              "text=$(cat)\n"
                              "echo \"start $text\" >> '" << (temp / "log").string() << "'\n"
                              "echo \"args $*\" >> '" << (temp / "log").string() << "'\n"
                              "case \"$text\" in *slow*) sleep 0.3;; *hang*) exec sleep 30;; *fail*) exit 1;; esac\n"
                              "echo \"end $text\" >> '" << (temp / "log").string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
  }

  // The callback writes to the fixture's answers, which outlive each test's local AlertSpeech.
  host::Reply reply(const std::string& name) {
    return host::Reply([this, name](const host::Outcome& outcome) {
      answers.push_back(name + (outcome.ok ? " ok" : " " + outcome.error));
    });
  }

  // Runs the main loop until `count` answers came (at most 10 s).
  void wait_for(std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (answers.size() < count && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    // A failed ASSERT leaves only this helper; the calling test carries on with its own checks.
    ASSERT_GE(answers.size(), count);
  }

  // Gives an empty string while the log does not exist yet, which lets a test poll it before the
  // program has started.
  std::string log() {
    std::stringstream text;
    text << std::ifstream(temp / "log").rdbuf();
    return text.str();
  }

  testing::TempDir temp;
  fs::path program;
  std::vector<std::string> answers;
};

TEST_F(SpeechTest, TextsOfAllWindowsAreSpokenOneAfterAnother) {
  AlertSpeech speech({program, std::nullopt, {}, kSpeechTimeLimit});
  speech.speak("main", "一 slow", reply("a"));
  speech.speak("profile-page-2-account-2", "二", reply("b"));
  speech.speak("main", "  ", reply("blank"));
  wait_for(3);
  // The blank text is answered without waiting its turn, ahead of the slow speech queued before
  // it, and leaves no trace in the log.
  EXPECT_EQ(answers, (std::vector<std::string>{"blank ok", "a ok", "b ok"}));
  EXPECT_EQ(log(), "start 一 slow\nargs -v cmn --stdin\nend 一 slow\nstart 二\nargs -v cmn --stdin\nend 二\n");
}

TEST_F(SpeechTest, CaptureWritesToAFileInsteadOfPlaying) {
  std::vector<std::string> captured;
  AlertSpeech speech({program, temp / "speech", [&](const std::string& text, const fs::path& file) {
                        captured.push_back(text + " -> " + file.filename().string());
                      }, kSpeechTimeLimit});
  speech.speak("main", "声音提醒已开启", reply("a"));
  speech.speak("main", "fail", reply("b"));
  wait_for(2);
  EXPECT_EQ(answers, (std::vector<std::string>{"a ok", "b 语音播报失败"}));
  // The capture callback runs for the successful speech only; the failed one gets an error reply
  // and no entry here.
  EXPECT_EQ(captured, (std::vector<std::string>{"声音提醒已开启 -> speech-1.wav"}));
  EXPECT_NE(log().find("args -v cmn --stdin -w " + (temp / "speech" / "speech-1.wav").string()), std::string::npos);
}

TEST_F(SpeechTest, CancelStopsTheWindowsSpeechAndKeepsTheOthers) {
  AlertSpeech speech({program, std::nullopt, {}, kSpeechTimeLimit});
  speech.speak("main", "hang", reply("a"));
  speech.speak("main", "queued", reply("b"));
  speech.speak("other", "其他", reply("c"));
  while (log().find("start hang") == std::string::npos) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
  // The log shows "hang" running by now, so the cancel meets one running and one queued speech of
  // the same window.
  auto started = std::chrono::steady_clock::now();
  speech.handle_message("main", Json{{"op", "cancel"}}, reply("cancel"));
  wait_for(4);
  // Well under the script's 30 second sleep, so passing means the process was ended and not waited
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The queued speech is answered first, then the cancel itself, then the running speech, and the
  // other window's text is still spoken.
  EXPECT_EQ(answers, (std::vector<std::string>{"b 语音播报已取消", "cancel ok", "a 语音播报已取消", "c ok"}));
}

TEST_F(SpeechTest, ASpeechPastItsTimeLimitIsEnded) {
  // long enough for a quick text on a busy machine, far shorter than a hang
  AlertSpeech speech({program, std::nullopt, {}, 2000ms});
  speech.speak("main", "hang", reply("a"));
  speech.speak("main", "next", reply("b"));
  wait_for(2);
  // The second text succeeds, so a timed-out speech does not hold up the queue.
  EXPECT_EQ(answers, (std::vector<std::string>{"a 语音播报失败", "b ok"}));
}

TEST_F(SpeechTest, RequestsWithoutAVoiceOrOfUnknownShapeAreRefused) {
  AlertSpeech silent({std::nullopt, std::nullopt, {}, kSpeechTimeLimit});
  silent.speak("main", "一", reply("a"));
  AlertSpeech speech({program, std::nullopt, {}, kSpeechTimeLimit});
  // The text is a number here and the next message is not an object; both get the same refusal.
  speech.handle_message("main", Json{{"op", "speak"}, {"text", 5}}, reply("b"));
  speech.handle_message("main", Json::array(), reply("c"));
  // A well-formed request after the two refusals is still spoken, so they leave the queue usable.
  speech.handle_message("main", Json{{"op", "speak"}, {"text", "好"}}, reply("d"));
  wait_for(4);
  EXPECT_EQ(answers, (std::vector<std::string>{"a 当前系统没有中文语音（请安装 espeak-ng）", "b 语音请求无效", "c 语音请求无效", "d ok"}));
}

}  // namespace
}  // namespace zarn
