/*
 * Speaks texts through one child process at a time. A request is cleaned, queued and started by
 * start_next when nothing runs; when the child ends, finish answers that request and calls
 * start_next again, so the queue moves on without a thread of its own. The queue and the running
 * child live in a shared Impl that the GLib callbacks hold weakly, so a callback that comes after
 * the service is gone does nothing. There are no locks, so calls belong on the main loop.
 */
#include "alert_speech.h"

#include <gio/gio.h>
#include <glib.h>

#include <deque>

namespace zarn {

namespace fs = std::filesystem;

// The limit counts characters before trimming, so leading blanks use it up too. A control
// character becomes a blank instead of vanishing, which keeps the words around it apart: "\tA\nB "
// turns into " A B " and then "A B".
std::string spoken_text(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out;
  std::size_t characters = 0;
  for (const gchar* p = valid; *p && characters < kMaxSpokenCharacters; p = g_utf8_next_char(p), ++characters) {
    gunichar c = g_utf8_get_char(p);
    if (c < 0x20 || c == 0x7F) {
      out.push_back(' ');
    } else {
      out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }
  g_free(valid);
  std::size_t start = out.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  return out.substr(start, out.find_last_not_of(' ') - start + 1);
}

std::vector<std::string> speech_command(const fs::path& program, const std::optional<fs::path>& capture) {
  std::vector<std::string> argv{program.string(), "-v", "cmn", "--stdin"};
  if (capture) {
    argv.push_back("-w");
    argv.push_back(capture->string());
  }
  return argv;
}

// Must be owned by a shared_ptr, as the constructor arranges, because start_next calls
// weak_from_this.
struct AlertSpeech::Impl : std::enable_shared_from_this<AlertSpeech::Impl> {
  struct Entry {
    std::string window;
    std::string text;
    host::Reply reply;
  };
  struct Running {
    explicit Running(Entry e) : entry(std::move(e)) {}
    Entry entry;
    // One reference held here, released by finish or by the service's destructor.
    GSubprocess* process = nullptr;
    // GLib source id of the time limit; zero again once it has fired, so that a source already
    // gone is not removed a second time.
    guint timer = 0;
    bool cancelled = false;
    std::optional<fs::path> capture;
  };

  Options options;
  std::deque<Entry> queue;
  std::unique_ptr<Running> running;
  unsigned captured = 0;

  void start_next();
  void finish(bool ok);
};

namespace {

// Callback data of a child process: the service, if it still exists.
struct Watch {
  std::weak_ptr<AlertSpeech::Impl> impl;
};

}  // namespace

void AlertSpeech::Impl::start_next() {
  // Goes round again when a child could not be spawned: that request is answered with a failure
  // and the next one is tried. A successful spawn sets running, which ends the loop.
  while (!running && !queue.empty()) {
    Entry entry = std::move(queue.front());
    queue.pop_front();
    auto run = std::make_unique<Running>(std::move(entry));
    if (options.capture_dir) {
      std::error_code ignored;
      fs::create_directories(*options.capture_dir, ignored);
      run->capture = *options.capture_dir / ("speech-" + std::to_string(++captured) + ".wav");
    }
    std::vector<std::string> argv = speech_command(*options.program, run->capture);
    // These pointers reach into argv, which must stay unchanged until the spawn; the null marks
    // the end of the list.
    std::vector<const gchar*> raw;
    for (const auto& arg : argv) raw.push_back(arg.c_str());
    raw.push_back(nullptr);

    GError* error = nullptr;
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    run->process = g_subprocess_launcher_spawnv(launcher, raw.data(), &error);
    g_object_unref(launcher);
    if (!run->process) {
      if (error) g_error_free(error);
      run->entry.reply.send(host::Outcome::failure(std::string(kSpeechFailedMessage)));
      continue;
    }
    // GBytes takes a copy of the text, so the child's input does not depend on the entry staying
    // alive.
    GBytes* input = g_bytes_new(run->entry.text.data(), run->entry.text.size());
    g_subprocess_communicate_async(
        run->process, input, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Watch> watch(static_cast<Watch*>(data));
          GError* error = nullptr;
          gboolean done = g_subprocess_communicate_finish(G_SUBPROCESS(source), result, nullptr, nullptr, &error);
          if (error) g_error_free(error);
          // the communication ends once the process has ended; its exit status is what counts
          bool ok = done && g_subprocess_get_if_exited(G_SUBPROCESS(source)) &&
                    g_subprocess_get_exit_status(G_SUBPROCESS(source)) == 0;
          if (auto impl = watch->impl.lock()) impl->finish(ok);
        },
        new Watch{weak_from_this()});
    g_bytes_unref(input);
    // The timer kills the child but sends no answer. The kill ends the communication, whose
    // callback sees no normal exit and lets finish report the failure. Each callback gets a Watch
    // of its own because each frees its own.
    run->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(options.time_limit.count()),
        [](gpointer data) -> gboolean {
          auto impl = static_cast<Watch*>(data)->impl.lock();
          if (impl && impl->running) {
            impl->running->timer = 0;
            g_subprocess_force_exit(impl->running->process);
          }
          return G_SOURCE_REMOVE;
        },
        new Watch{weak_from_this()}, [](gpointer data) { delete static_cast<Watch*>(data); });
    // Both callbacks run later from the main loop, not inside the calls above, so running is in
    // place before either looks at it.
    running = std::move(run);
  }
}

void AlertSpeech::Impl::finish(bool ok) {
  // Emptying running first is what allows start_next at the end to launch the next text.
  std::unique_ptr<Running> run = std::move(running);
  if (!run) return;
  if (run->timer) g_source_remove(run->timer);
  g_object_unref(run->process);
  // Checked before ok, so a child that ended normally just as it was cancelled is still answered
  // as cancelled.
  if (run->cancelled) {
    run->entry.reply.send(host::Outcome::failure(std::string(kSpeechCancelledMessage)));
  } else if (ok) {
    if (run->capture && options.on_captured) options.on_captured(run->entry.text, *run->capture);
    run->entry.reply.send(host::Outcome::success(true));
  } else {
    run->entry.reply.send(host::Outcome::failure(std::string(kSpeechFailedMessage)));
  }
  start_next();
}

AlertSpeech::AlertSpeech(Options options) : impl_(std::make_shared<Impl>()) { impl_->options = std::move(options); }

// Once Impl is gone the child's callback can no longer reach finish, so the open requests are
// answered here and the timer and process reference released here.
AlertSpeech::~AlertSpeech() {
  for (auto& entry : impl_->queue) entry.reply.send(host::Outcome::failure(std::string(kSpeechCancelledMessage)));
  impl_->queue.clear();
  if (impl_->running) {
    if (impl_->running->timer) g_source_remove(impl_->running->timer);
    g_subprocess_force_exit(impl_->running->process);
    g_object_unref(impl_->running->process);
    impl_->running->entry.reply.send(host::Outcome::failure(std::string(kSpeechCancelledMessage)));
    impl_->running.reset();
  }
}

std::optional<fs::path> AlertSpeech::find_program() {
  gchar* found = g_find_program_in_path("espeak-ng");
  if (!found) return std::nullopt;
  fs::path program(found);
  g_free(found);
  return program;
}

void AlertSpeech::speak(const std::string& window, std::string_view text, host::Reply reply) {
  if (!impl_->options.program) {
    reply.send(host::Outcome::failure(std::string(kNoChineseVoiceMessage)));
    return;
  }
  std::string spoken = spoken_text(text);
  if (spoken.empty()) {
    reply.send(host::Outcome::success(true));
    return;
  }
  // The running text has already left the queue, so 32 texts can wait behind the one being spoken.
  if (impl_->queue.size() >= kMaxQueuedTexts) {
    reply.send(host::Outcome::failure(std::string(kSpeechQueueFullMessage)));
    return;
  }
  impl_->queue.push_back(Impl::Entry{window, std::move(spoken), std::move(reply)});
  impl_->start_next();
}

// Queued texts of the window are answered at once, the one being spoken later by finish, when its
// killed child has ended. Texts of other windows keep their order.
void AlertSpeech::cancel(const std::string& window) {
  std::deque<Impl::Entry> kept;
  for (auto& entry : impl_->queue) {
    if (entry.window == window) {
      entry.reply.send(host::Outcome::failure(std::string(kSpeechCancelledMessage)));
    } else {
      kept.push_back(std::move(entry));
    }
  }
  impl_->queue = std::move(kept);
  if (impl_->running && impl_->running->entry.window == window && !impl_->running->cancelled) {
    impl_->running->cancelled = true;
    g_subprocess_force_exit(impl_->running->process);
  }
}

void AlertSpeech::handle_message(const std::string& window, const Json& message, host::Reply reply) {
  // Anything but an object leaves op null and ends in the invalid answer, as does "speak" without
  // a string text.
  const Json* op = message.is_object() && message.contains("op") ? &message.at("op") : nullptr;
  if (op && *op == "speak" && message.contains("text") && message.at("text").is_string()) {
    speak(window, message.at("text").get<std::string>(), std::move(reply));
  } else if (op && *op == "cancel") {
    cancel(window);
    reply.send(host::Outcome::success(true));
  } else {
    reply.send(host::Outcome::failure(std::string(kSpeechMessageInvalid)));
  }
}

}  // namespace zarn
