#include "host/gtk_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "app_config.h"
#include "download_files.h"
#include "host/file_chooser_filters.h"
#include "host/script_api.h"

namespace zarn::host {

namespace fs = std::filesystem;

struct GtkHost::Window {
  GtkHost::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool app_window = false;
  // A close request is queued and its delete event not yet delivered. GTK
  // queues one job per request and the second would run on a destroyed window.
  bool closing = false;
  // When the window's web process last ended (monotonic microseconds), to
  // tell one crash from a page that takes its process down at every load.
  gint64 process_ended_at = 0;
};

// Work queued to the main loop from other threads, still waiting to run.
struct MainQueue {
  std::mutex mutex;
  std::set<guint> sources;
  bool open = true;  // false once the host ends
};

struct GtkHost::Impl {
  Options options;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::map<std::string, WebKitWebContext*> contexts;  // one per data folder
  // The network settings last given to each context. Setting them again,
  // even unchanged, aborts the context's requests in flight.
  std::map<WebKitWebContext*, std::string> network_settings;
  std::vector<PageLoadListener> page_load_listeners;
  std::vector<WindowClosedListener> window_closed_listeners;
  std::vector<std::string> test_scripts;
  std::set<guint> timers;  // run_later sources still waiting
  std::shared_ptr<MainQueue> main_queue = std::make_shared<MainQueue>();
  std::atomic<bool> exit_requested{false};
  std::atomic<int> exit_code{0};
  // Gone with the host: evaluations answered after it are dropped, as the
  // work that waited for them is gone too.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  Window* find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  WebKitWebContext* context_for(const fs::path& data_dir, const fs::path& cache_dir, bool direct_connections);
  void trust_test_certificate(WebKitWebContext* context);
};

namespace {

// The thread that runs the GTK main loop (the one that built the host).
std::thread::id main_thread_id;

// Runs work on the main loop: at once when called there, else queued to it.
// (g_main_context_invoke would run it on the calling thread whenever the loop
// happens not to hold its context at that moment.) Work queued for the host
// (with its queue) holds the host, so the host's end takes it off the loop;
// work without a queue holds only what it owns.
void post_to_main(const std::shared_ptr<MainQueue>& queue, std::function<void()> work) {
  if (std::this_thread::get_id() == main_thread_id) {
    work();
    return;
  }
  struct Task {
    std::shared_ptr<MainQueue> queue;
    std::function<void()> work;
    guint id = 0;
  };
  std::unique_lock<std::mutex> lock;
  if (queue) {
    lock = std::unique_lock<std::mutex>(queue->mutex);
    if (!queue->open) return;  // the host is ending: nothing to run it for
  }
  auto* task = new Task{queue, std::move(work)};
  // The source cannot run before its id is noted: it takes the same lock first.
  task->id = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Task*>(data);
        if (t->queue) {
          std::lock_guard<std::mutex> held(t->queue->mutex);
          t->queue->sources.erase(t->id);
        }
        t->work();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<Task*>(data); });
  if (queue) queue->sources.insert(task->id);
}

// The script world of the console's own evaluations in a page.
constexpr const char* kConsoleWorldName = "zarn-console";

Outcome no_window(std::string_view label) { return Outcome::failure("window not found: " + std::string(label)); }

bool is_app_address(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view address(uri);
  std::string prefix = std::string(kAppOrigin) + "/";
  return address.starts_with(prefix);
}

// Marks the web views of application windows: only they are served the
// application's files.
constexpr const char* kAppViewKey = "zarn-app-view";

void mark_app_view(WebKitWebView* view) { g_object_set_data(G_OBJECT(view), kAppViewKey, GINT_TO_POINTER(1)); }

// Whether a request of the application's scheme comes from an application
// window. A member page in a platform window (or a frame or worker of it)
// gets nothing of the console's: no page, no script, no image.
bool from_app_view(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  return view != nullptr && g_object_get_data(G_OBJECT(view), kAppViewKey) != nullptr;
}

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto* files = static_cast<const EmbeddedFileTable*>(data);
  SchemeResponse answer;
  if (from_app_view(request) && is_app_address(webkit_uri_scheme_request_get_uri(request))) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    answer = respond_to_app_request(*files, path ? path : "");
  }
  // The embedded bytes live as long as the program: no copy, no free.
  GInputStream* stream = g_memory_input_stream_new_from_data(answer.body.data(), answer.body.size(), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, answer.status, answer.status == 200 ? "OK" : "Not Found");
  const std::string type = answer.status == 200 ? answer.mime_type : "text/plain; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The header map replaces the type given above: it carries the type as well,
  // or WebKit refuses worker scripts under nosniff.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::string json_of(JSCValue* value) {
  if (value == nullptr || jsc_value_is_undefined(value)) return "null";
  char* text = jsc_value_to_json(value, 0);
  if (text == nullptr) return "null";
  std::string out(text);
  g_free(text);
  return out;
}

gboolean on_command_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data);
gboolean on_test_report(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
gboolean on_speech_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data);
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
void on_window_destroyed(GtkWidget*, gpointer data);
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
gboolean on_app_window_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer);
void guard_platform_window(GtkWidget* window, WebKitWebView* view);

}  // namespace

void GtkHost::Impl::trust_test_certificate(WebKitWebContext* context) {
  if (options.test_tls_certificate.empty()) return;
  GError* error = nullptr;
  GTlsCertificate* certificate =
      g_tls_certificate_new_from_pem(options.test_tls_certificate.c_str(), -1, &error);
  if (!certificate) {
    g_warning("test certificate unreadable: %s", error ? error->message : "");
    if (error) g_error_free(error);
    return;
  }
  for (const auto& host : options.test_tls_hosts)
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  g_object_unref(certificate);
}

WebKitWebContext* GtkHost::Impl::context_for(const fs::path& data_dir, const fs::path& cache_dir,
                                              bool direct_connections) {
  WebKitWebContext* context = nullptr;
  if (auto it = contexts.find(data_dir.string()); it != contexts.end()) {
    context = it->second;
  } else {
    std::error_code ignored;
    fs::create_directories(data_dir, ignored);
    fs::create_directories(cache_dir, ignored);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    // Without a file the cookie manager keeps cookies in memory only, and
    // every login would be gone with the process.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 (data_dir / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), serve_app_scheme,
                                           &options.files, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
    trust_test_certificate(context);
    contexts.emplace(data_dir.string(), context);
  }
  const std::string wanted = !options.test_proxy.empty() ? "proxy " + options.test_proxy
                             : direct_connections          ? "direct"
                                                           : "system";
  std::string& applied = network_settings[context];
  if (applied == wanted) return context;
  applied = wanted;
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
  if (!options.test_proxy.empty()) {
    const char* direct[] = {"127.0.0.1", "localhost", nullptr};
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(options.test_proxy.c_str(), direct);
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    return context;
  }
  webkit_website_data_manager_set_network_proxy_settings(
      manager, direct_connections ? WEBKIT_NETWORK_PROXY_MODE_NO_PROXY : WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
  return context;
}

namespace {

// A page value as JSON, or nothing when it has no JSON form here: a text
// with a lone surrogate is written as an escape that no JSON reader accepts.
std::optional<Json> json_value_of(JSCValue* value) {
  Json parsed = Json::parse(json_of(value), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

constexpr const char* kLoneSurrogate = "invalid text: lone surrogate, expected valid Unicode";

// The argument object of a command message, read key by key when it cannot
// be read whole, so that the call can still be answered by its command.
Json read_arguments(JSCValue* args, std::optional<UnreadableArgument>& unreadable) {
  if (jsc_value_is_undefined(args)) return Json::object();
  if (auto whole = json_value_of(args)) return *whole;
  Json readable = Json::object();
  if (jsc_value_is_object(args) && !jsc_value_is_array(args)) {
    gchar** keys = jsc_value_object_enumerate_properties(args);
    for (gchar** key = keys; key && *key && !unreadable; ++key) {
      // A key with a lone surrogate comes back changed and no longer names its
      // property; it is shown as a replacement character.
      if (!jsc_value_object_has_property(args, *key)) {
        unreadable = UnreadableArgument{"\xEF\xBF\xBD", kLoneSurrogate};
        break;
      }
      JSCValue* property = jsc_value_object_get_property(args, *key);
      std::optional<Json> value = json_value_of(property);
      g_object_unref(property);
      if (value) {
        readable[*key] = std::move(*value);
      } else {
        unreadable = UnreadableArgument{*key, kLoneSurrogate};
      }
    }
    g_strfreev(keys);
  }
  if (!unreadable) unreadable = UnreadableArgument{"args", kLoneSurrogate};
  return readable;
}

// The command name of a message. A name with a lone surrogate is no command:
// it is shown as its JSON text, the surrogate as its escape.
std::string read_command_name(JSCValue* cmd) {
  if (!jsc_value_is_string(cmd)) return {};
  if (auto name = json_value_of(cmd); name && name->is_string()) return name->get<std::string>();
  std::string quoted = json_of(cmd);
  return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : quoted;
}

// The answer channel of a page's message: a value goes back as its JSON text
// (parsed by the page, so objects keep the native key order), a failure as
// its error text. Answers may come from other threads: WebKit objects are
// touched on the main loop only.
Reply page_reply(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  auto deliver = [reply, js](const Outcome& outcome) {
    if (outcome.ok) {
      std::string text = outcome.value.dump(-1, ' ', false, Json::error_handler_t::replace);
      JSCValue* result = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
    } else {
      webkit_script_message_reply_return_error_message(reply, outcome.error.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  return Reply([deliver](const Outcome& outcome) { post_to_main(nullptr, [deliver, outcome] { deliver(outcome); }); });
}

gboolean on_command_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto* window = static_cast<GtkHost::Window*>(data);
  std::string name;
  Json args = Json::object();
  std::optional<UnreadableArgument> unreadable;
  if (jsc_value_is_object(value)) {
    JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
    name = read_command_name(cmd);
    g_object_unref(cmd);
    JSCValue* page_args = jsc_value_object_get_property(value, "args");
    args = read_arguments(page_args, unreadable);
    g_object_unref(page_args);
  }

  auto* impl = window->impl;
  Reply answer = page_reply(value, reply);

  // Only the application's own pages reach the commands.
  if (!window->app_window || !is_app_address(webkit_web_view_get_uri(window->view))) {
    answer.send(Outcome::failure(command_not_allowed_message(name)));
    return TRUE;
  }
  if (!impl->options.command_handler) {
    answer.send(Outcome::failure(command_not_found_message(name)));
    return TRUE;
  }
  impl->options.command_handler(CommandCall{window->label, name, std::move(args), answer, std::move(unreadable)});
  return TRUE;
}

gboolean on_test_report(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<GtkHost::Window*>(data);
  if (window->impl->options.test_report && is_app_address(webkit_web_view_get_uri(window->view))) {
    std::string text;
    if (jsc_value_is_string(value)) {
      char* raw = jsc_value_to_string(value);
      text = raw ? raw : "";
      g_free(raw);
    } else {
      text = json_of(value);
    }
    window->impl->options.test_report(text);
  }
  JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return TRUE;
}

gboolean on_speech_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<GtkHost::Window*>(data);
  Reply answer = page_reply(value, reply);
  if (!is_app_address(webkit_web_view_get_uri(window->view))) {
    answer.send(Outcome::failure("speech not allowed"));
    return TRUE;
  }
  std::optional<Json> message = json_value_of(value);
  window->impl->options.speech_handler(window->label, message.value_or(Json()), answer);
  return TRUE;
}

// ---- downloads: saved under a safe name of our own in the download folder ----

struct DownloadTarget {
  GtkHost::Impl* impl;
  std::string label;  // the console window that saves the file
  fs::path file;
};

// Tells the page of a console window about something of its own.
void dispatch_to_page(const GtkHost::Window& window, std::string_view event, const Json& payload) {
  std::string script =
      event_dispatch_script(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// The console learns the name the file was saved under (a taken name is
// numbered), or that nothing was saved.
void tell_download_outcome(const DownloadTarget& target, std::string_view event, const Json& payload) {
  const GtkHost::Window* window = target.impl->find(target.label);
  if (window && window->app_window) dispatch_to_page(*window, event, payload);
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto* target = static_cast<DownloadTarget*>(data);
  std::optional<fs::path> file = reserve_download_file(download_folder(), safe_download_name(suggested ? suggested : ""));
  if (!file) {
    webkit_download_cancel(download);
    return TRUE;
  }
  target->file = *file;
  gchar* uri = g_filename_to_uri(file->c_str(), nullptr, nullptr);
  // the reserved empty file is ours to fill
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_finished(WebKitDownload*, gpointer data) {
  auto* target = static_cast<DownloadTarget*>(data);
  if (target->file.empty()) return;
  std::error_code error;
  if (!fs::exists(target->file, error)) return;  // failed downloads are removed below
  tell_download_outcome(*target, "download-saved", Json{{"name", target->file.filename().string()}});
  if (target->impl->options.download_saved) target->impl->options.download_saved(target->file);
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  auto* target = static_cast<DownloadTarget*>(data);
  std::error_code ignored;
  if (!target->file.empty()) fs::remove(target->file, ignored);
  target->file.clear();
  tell_download_outcome(*target, "download-failed", Json::object());
}

// The label of the application's own page a download comes from; nothing
// for any other page.
std::optional<std::string> app_page_of(const GtkHost::Impl& impl, WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  for (const auto& [label, window] : impl.windows) {
    if (window->view != view) continue;
    if (window->app_window && is_app_address(webkit_web_view_get_uri(view))) return label;
    return std::nullopt;
  }
  return std::nullopt;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  // Only the application's own pages save files (the console's exports). A
  // member page gets none written: a link it clicks itself or an attachment
  // it sends would otherwise be saved in the user's download folder without
  // a question.
  std::optional<std::string> label = app_page_of(*impl, download);
  if (!label) {
    webkit_download_cancel(download);
    return;
  }
  auto* target = new DownloadTarget{impl, *label, {}};
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), target);
  // "failed" comes before "finished" when a download fails
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), target);
  g_signal_connect_data(download, "finished", G_CALLBACK(on_download_finished), target,
                        [](gpointer data, GClosure*) { delete static_cast<DownloadTarget*>(data); },
                        static_cast<GConnectFlags>(0));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<GtkHost::Window*>(data);
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  std::string url = uri ? uri : "";
  std::string label = window->label;
  auto listeners = window->impl->page_load_listeners;  // a listener may add listeners
  for (const auto& listener : listeners) {
    listener(label, event == WEBKIT_LOAD_STARTED ? PageLoad::started : PageLoad::finished, url);
  }
}

// An application window shows the application's own pages only: a link, a
// script or a dropped file that would lead elsewhere goes nowhere, and no
// page opens a window of its own. The empty documents of frames (about:blank,
// about:srcdoc) hold nothing of their own and stay open to the pages.
bool is_app_blob(const char* uri) {
  std::string_view address = uri ? uri : "";
  return address.starts_with("blob:" + std::string(kAppOrigin) + "/");
}

bool opens_in_app_window(const char* uri) {
  if (is_app_address(uri)) return true;
  std::string_view address = uri ? uri : "";
  return address == "about:blank" || address == "about:srcdoc";
}

// ---- file chooser of console windows: the accepted types offered first ----

void on_file_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<const gchar*> names;
    for (GSList* item = files; item; item = item->next) names.push_back(static_cast<const gchar*>(item->data));
    names.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, names.data());
    g_slist_free_full(files, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  g_object_unref(dialog);
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("选择文件", gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(request));
  // It opens where the console's exports are saved (else GTK shows its
  // "Recent" list, empty for files the console wrote).
  fs::path downloads = download_folder();
  std::error_code unreadable;
  if (fs::is_directory(downloads, unreadable)) gtk_file_chooser_set_current_folder(chooser, downloads.c_str());
  std::vector<std::string> accepted;
  if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request)) {
    for (; *types; ++types) accepted.emplace_back(*types);
  }
  bool first = true;
  for (const FileFilterSpec& spec : file_chooser_filters(accepted)) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, spec.name.c_str());
    for (const auto& pattern : spec.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    for (const auto& mime : spec.mime_types) gtk_file_filter_add_mime_type(filter, mime.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser owns it
    if (first) gtk_file_chooser_set_filter(chooser, filter);
    first = false;
  }
  g_object_ref(request);
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_chooser_response), request);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;
}

gboolean on_app_window_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (opens_in_app_window(uri)) return FALSE;
    // A file the page offers for download (a blob of its own) is saved, never shown.
    if (is_app_blob(uri)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
  } else if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A console window whose web process ended (a crash of the renderer, memory
// pressure) would stay blank: it loads its page again. The console starts
// safe from its stored workspace, as after any start. A page that ends its
// process again within a minute is left as it is, so a crash is not repeated
// in a loop. Platform windows are left to the user: their page may be in the
// middle of an order.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<GtkHost::Window*>(data);
  const gint64 now = g_get_monotonic_time();
  const bool again_soon = window->process_ended_at != 0 && now - window->process_ended_at < 60 * G_USEC_PER_SEC;
  window->process_ended_at = now;
  g_message("web process of window %s ended (%s)%s", window->label.c_str(),
            reason == WEBKIT_WEB_PROCESS_CRASHED            ? "crashed"
            : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                              : "terminated",
            again_soon ? "; not reloaded, it ended less than a minute ago" : "; reloading");
  if (!again_soon) webkit_web_view_reload(view);
}

// ---- platform windows: a member page reaches no further than its window ----

// A member page that calls print() gets nothing printed and no dialog:
// WebKit's own handler would run a modal print dialog in a nested main loop.
gboolean refuse_printing(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

// A member page that asks to stay (beforeunload) is left at once: its
// question would hold the window's process, and with it every later
// snapshot and execution, until somebody answered it.
gboolean leave_without_asking(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

bool is_app_scheme(const char* uri) {
  std::string_view address = uri ? uri : "";
  const std::string scheme = std::string(kAppScheme) + ":";
  return address.size() >= scheme.size() && g_ascii_strncasecmp(address.data(), scheme.c_str(), scheme.size()) == 0;
}

// A platform window never shows the application's pages, in its top frame
// or in a frame: a member page that leads itself there stays where it is.
gboolean on_platform_window_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (!is_app_scheme(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Each platform window is a window group of its own: a dialog started from
// its page (a file chooser, a colour chooser) grabs that window only, never
// the console's windows, whose emergency stop and close stay in reach.
void guard_platform_window(GtkWidget* window, WebKitWebView* view) {
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(window));
  g_object_unref(group);  // the window keeps it
  g_signal_connect(view, "print", G_CALLBACK(refuse_printing), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(leave_without_asking), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_platform_window_policy), nullptr);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  // The queued request has been delivered: a window kept open takes new ones.
  static_cast<GtkHost::Window*>(data)->closing = false;
  return FALSE;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* window = static_cast<GtkHost::Window*>(data);
  GtkHost::Impl* impl = window->impl;
  g_signal_handlers_disconnect_by_data(window->view, window);
  g_signal_handlers_disconnect_by_data(window->content, window);
  g_object_unref(window->content);
  std::string label = window->label;
  impl->windows.erase(label);  // deletes window
  auto listeners = impl->window_closed_listeners;  // a listener may add listeners
  for (const auto& listener : listeners) listener(label);
  if (impl->windows.empty() && gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace

GtkHost::GtkHost(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  main_thread_id = std::this_thread::get_id();
}

GtkHost::~GtkHost() {
  std::set<guint> queued;
  {
    std::lock_guard<std::mutex> lock(impl_->main_queue->mutex);
    impl_->main_queue->open = false;
    queued.swap(impl_->main_queue->sources);
  }
  // On the main loop's thread: none of them can start meanwhile.
  for (guint id : queued) g_source_remove(id);
  for (guint id : impl_->timers) g_source_remove(id);
  impl_->timers.clear();
  for (auto& [label, window] : impl_->windows) {
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    g_signal_handlers_disconnect_by_data(window->content, window.get());
    g_object_unref(window->content);
    gtk_widget_destroy(window->window);
  }
  impl_->windows.clear();
  for (auto& [dir, context] : impl_->contexts) {
    g_signal_handlers_disconnect_by_data(context, impl_.get());
    g_object_unref(context);
  }
}

bool GtkHost::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

Outcome GtkHost::create_window(const WindowOptions& options) {
  if (options.label.empty()) return Outcome::failure("window label is empty");
  if (impl_->find(options.label)) return Outcome::failure("a window with the label " + options.label + " already exists");

  fs::path data_dir = options.data_dir.value_or(impl_->options.default_data_dir);
  fs::path cache_dir = options.data_dir ? *options.data_dir / "cache" : impl_->options.default_cache_dir;
  WebKitWebContext* context = impl_->context_for(data_dir, cache_dir, options.direct_connections);

  auto window = std::make_unique<Window>();
  window->impl = impl_.get();
  window->label = options.label;
  window->app_window = options.app_window;
  window->content = webkit_user_content_manager_new();

  // Application windows place their scripts only into the application's own
  // documents, never into a page the window may have been led away to.
  const std::string app_pages = std::string(kAppOrigin) + "/*";
  const char* const app_only[] = {app_pages.c_str(), nullptr};
  const char* const* allow_list = options.app_window ? app_only : nullptr;
  auto add_script = [&](const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                      nullptr);
    webkit_user_content_manager_add_script(window->content, script);
    webkit_user_script_unref(script);
  };
  if (options.app_window) {
    std::string channel(kCommandChannel);
    webkit_user_content_manager_register_script_message_handler_with_reply(window->content, channel.c_str(),
                                                                            nullptr);
    g_signal_connect(window->content, ("script-message-with-reply-received::" + channel).c_str(),
                     G_CALLBACK(on_command_message), window.get());
    if (impl_->options.test_report) {
      webkit_user_content_manager_register_script_message_handler_with_reply(window->content, "zarnTestReport",
                                                                              nullptr);
      g_signal_connect(window->content, "script-message-with-reply-received::zarnTestReport",
                       G_CALLBACK(on_test_report), window.get());
    }
    add_script(script_api_source());
    if (impl_->options.speech_handler) {
      std::string speech(kSpeechChannel);
      webkit_user_content_manager_register_script_message_handler_with_reply(window->content, speech.c_str(),
                                                                              nullptr);
      g_signal_connect(window->content, ("script-message-with-reply-received::" + speech).c_str(),
                       G_CALLBACK(on_speech_message), window.get());
      add_script(speech_shim_source());
    }
  }
  for (const auto& source : options.init_scripts) add_script(source);
  if (options.app_window) {
    for (const auto& source : impl_->test_scripts) add_script(source);
  }

  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              window->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  // The web inspector (context menu "Inspect Element") serves support work
  // in the console's own windows, e.g. starting a selector pick; a platform
  // member page never gets it.
  webkit_settings_set_enable_developer_extras(settings, options.app_window ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window->window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window->window), options.width, options.height);
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
  // The view is shown with the window whichever request shows it first (a
  // focus request shows the window alone, without its children).
  gtk_widget_show(GTK_WIDGET(window->view));
  gtk_widget_grab_focus(GTK_WIDGET(window->view));  // keys typed into the window reach the page

  Window* raw = window.get();
  g_signal_connect(raw->view, "load-changed", G_CALLBACK(on_load_changed), raw);
  if (raw->app_window) {
    mark_app_view(raw->view);
    g_signal_connect(raw->view, "decide-policy", G_CALLBACK(on_app_window_policy), nullptr);
    g_signal_connect(raw->view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
    g_signal_connect(raw->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
  } else {
    guard_platform_window(raw->window, raw->view);
  }
  g_signal_connect(raw->window, "delete-event", G_CALLBACK(on_delete_event), raw);
  g_signal_connect(raw->window, "destroy", G_CALLBACK(on_window_destroyed), raw);
  impl_->windows.emplace(options.label, std::move(window));

  webkit_web_view_load_uri(raw->view, options.url.c_str());
  if (options.visible) gtk_widget_show_all(raw->window);
  return Outcome::success();
}

namespace {

// The text of an exception a script ended with. A member page that replaced
// a function the script calls throws what it likes, megabytes long: the
// text is cut after its first few hundred characters, between two of them.
std::string page_error_text(const char* message) {
  constexpr std::size_t kMaxBytes = 2000;
  std::string text = message ? message : "";
  if (text.size() <= kMaxBytes) return text;
  const gchar* end = nullptr;
  g_utf8_validate(text.data(), static_cast<gssize>(kMaxBytes), &end);
  text.resize(static_cast<std::size_t>(end - text.data()));
  return text + "…";
}

// Runs a request on the window with that label, or fails when there is none.
template <typename Action>
Outcome with_window(GtkHost::Impl& impl, std::string_view label, Action action) {
  GtkHost::Window* window = impl.find(label);
  if (!window) return no_window(label);
  action(*window);
  return Outcome::success();
}

}  // namespace

Outcome GtkHost::close_window(std::string_view label) {
  return with_window(*impl_, label, [](Window& w) {
    if (w.closing) return;  // already on its way out
    // A window never shown has nothing to deliver a close request to.
    if (gtk_widget_get_realized(w.window)) {
      w.closing = true;
      gtk_window_close(GTK_WINDOW(w.window));
    } else {
      gtk_widget_destroy(w.window);
    }
  });
}

Outcome GtkHost::unminimize_window(std::string_view label) {
  return with_window(*impl_, label, [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}

Outcome GtkHost::focus_window(std::string_view label) {
  return with_window(*impl_, label, [](Window& w) { gtk_window_present(GTK_WINDOW(w.window)); });
}

Outcome GtkHost::show_window(std::string_view label) {
  return with_window(*impl_, label, [](Window& w) { gtk_widget_show_all(w.window); });
}

Outcome GtkHost::navigate(std::string_view label, std::string_view url) {
  std::string address(url);
  return with_window(*impl_, label, [&](Window& w) { webkit_web_view_load_uri(w.view, address.c_str()); });
}

Outcome GtkHost::end_web_process(std::string_view label) {
  return with_window(*impl_, label, [](Window& w) { webkit_web_view_terminate_web_process(w.view); });
}

Outcome GtkHost::current_url(std::string_view label) {
  Window* window = impl_->find(label);
  if (!window) return no_window(label);
  const char* uri = webkit_web_view_get_uri(window->view);
  return Outcome::success(std::string(uri ? uri : ""));
}

Outcome GtkHost::is_window_visible(std::string_view label) {
  Window* window = impl_->find(label);
  if (!window) return no_window(label);
  return Outcome::success(static_cast<bool>(gtk_widget_get_visible(window->window)));
}

Outcome GtkHost::emit(std::string_view label, std::string_view event, const Json& payload) {
  Window* window = impl_->find(label);
  if (!window) return no_window(label);
  if (!window->app_window) return Outcome::failure("window " + std::string(label) + " has no event listeners");
  dispatch_to_page(*window, event, payload);
  return Outcome::success();
}

Outcome GtkHost::evaluate_script(std::string_view label, const std::string& script,
                                 std::function<void(const Outcome&)> done, ScriptWorld world) {
  Window* window = impl_->find(label);
  if (!window) return no_window(label);
  struct Pending {
    std::weak_ptr<bool> host_alive;
    std::function<void(const Outcome&)> done;
  };
  auto* callback = new Pending{impl_->alive, std::move(done)};
  const char* world_name = world == ScriptWorld::console ? kConsoleWorldName : nullptr;
  webkit_web_view_evaluate_javascript(
      window->view, script.c_str(), -1, world_name, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        if (pending->host_alive.expired()) return;
        auto* finish = &pending->done;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? page_error_text(error->message) : "script evaluation failed";
          if (error) g_error_free(error);
          (*finish)(Outcome::failure(text));
          return;
        }
        Json parsed = Json::parse(json_of(value), nullptr, false);
        g_object_unref(value);
        (*finish)(Outcome::success(parsed.is_discarded() ? Json() : parsed));
      },
      callback);
  return Outcome::success();
}

void GtkHost::add_page_load_listener(PageLoadListener listener) {
  impl_->page_load_listeners.push_back(std::move(listener));
}

void GtkHost::add_window_closed_listener(WindowClosedListener listener) {
  impl_->window_closed_listeners.push_back(std::move(listener));
}

void GtkHost::add_test_script(std::string source) { impl_->test_scripts.push_back(std::move(source)); }

void GtkHost::snapshot_png(std::string_view label, const fs::path& file, std::function<void(const Outcome&)> done) {
  Window* window = impl_->find(label);
  if (!window) {
    done(no_window(label));
    return;
  }
  struct Job {
    fs::path file;
    std::function<void(const Outcome&)> done;
  };
  webkit_web_view_get_snapshot(
      window->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          std::string text = error ? error->message : "snapshot failed";
          if (error) g_error_free(error);
          job->done(Outcome::failure(text));
          return;
        }
        cairo_status_t status = cairo_surface_write_to_png(surface, job->file.c_str());
        cairo_surface_destroy(surface);
        job->done(status == CAIRO_STATUS_SUCCESS ? Outcome::success()
                                                 : Outcome::failure(cairo_status_to_string(status)));
      },
      new Job{file, std::move(done)});
}

void GtkHost::run_on_main(std::function<void()> work) { post_to_main(impl_->main_queue, std::move(work)); }

void GtkHost::run_later(std::chrono::milliseconds delay, std::function<void()> work) {
  struct Timer {
    Impl* impl;
    guint id;
    std::function<void()> work;
  };
  post_to_main(impl_->main_queue, [impl = impl_.get(), delay, work = std::move(work)]() mutable {
    auto* timer = new Timer{impl, 0, std::move(work)};
    timer->id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0)),
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Timer*>(data);
          t->impl->timers.erase(t->id);
          t->work();
          return G_SOURCE_REMOVE;
        },
        timer, [](gpointer data) { delete static_cast<Timer*>(data); });
    impl->timers.insert(timer->id);
  });
}

bool GtkHost::has_open_windows() const { return !impl_->exit_requested && !impl_->windows.empty(); }

void GtkHost::exit_app(int code) {
  impl_->exit_code = code;
  impl_->exit_requested = true;
  // Queued behind what is already waiting on the loop, so an answer sent
  // just before still goes out.
  g_idle_add(
      [](gpointer) -> gboolean {
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

int GtkHost::run() {
  if (!impl_->exit_requested && !impl_->windows.empty()) gtk_main();
  return impl_->exit_requested ? impl_->exit_code.load() : 0;
}

}  // namespace zarn::host
