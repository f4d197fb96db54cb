// Spoken alerts in Chinese. The web view's own speech engine has no Chinese
// voice here, so the console's windows speak through this service: Debian's
// espeak-ng with its Mandarin voice, one text at a time for all windows, run
// as a child process (argument vector, the text on its standard input, never
// a shell) that the main loop does not wait for.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace zarn {

using host::Json;

inline constexpr std::size_t kMaxSpokenCharacters = 300;
inline constexpr std::size_t kMaxQueuedTexts = 32;
inline constexpr std::chrono::milliseconds kSpeechTimeLimit{60'000};

inline constexpr std::string_view kNoChineseVoiceMessage = "当前系统没有中文语音（请安装 espeak-ng）";
inline constexpr std::string_view kSpeechFailedMessage = "语音播报失败";
inline constexpr std::string_view kSpeechCancelledMessage = "语音播报已取消";
inline constexpr std::string_view kSpeechQueueFullMessage = "语音播报排队过多";
inline constexpr std::string_view kSpeechMessageInvalid = "语音请求无效";

// The text as it is spoken: valid UTF-8, control characters as blanks,
// trimmed, at most kMaxSpokenCharacters characters.
std::string spoken_text(std::string_view text);

// The command that speaks a text read from its standard input, or that
// records it into `capture` (a WAV file) instead of playing it.
std::vector<std::string> speech_command(const std::filesystem::path& program,
                                        const std::optional<std::filesystem::path>& capture);

class AlertSpeech {
 public:
  struct Options {
    // espeak-ng; without it nothing is spoken and every request fails at once.
    std::optional<std::filesystem::path> program;
    // Test builds: record each text to a WAV file in this folder instead of
    // playing it (there is no audio device under Xvfb).
    std::optional<std::filesystem::path> capture_dir;
    std::function<void(const std::string& text, const std::filesystem::path& file)> on_captured;
    std::chrono::milliseconds time_limit = kSpeechTimeLimit;
  };

  explicit AlertSpeech(Options options);
  ~AlertSpeech();
  AlertSpeech(const AlertSpeech&) = delete;
  AlertSpeech& operator=(const AlertSpeech&) = delete;

  // A page's message: {op: "speak", text} is answered with true once the
  // text was spoken, or with an error text; {op: "cancel"} stops what the
  // window is speaking and drops its queued texts. Call on the main loop.
  void handle_message(const std::string& window, const Json& message, host::Reply reply);
  void speak(const std::string& window, std::string_view text, host::Reply reply);
  void cancel(const std::string& window);

  // The espeak-ng found on the search path, if any.
  static std::optional<std::filesystem::path> find_program();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zarn
