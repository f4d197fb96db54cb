#include "host/single_instance.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glib-unix.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace zarn::host {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr char kTaken = 'y';
// One try of handing a launch over: connect, send, wait for the answer.
constexpr std::chrono::milliseconds kAnswerWait = 2s;
constexpr std::chrono::milliseconds kRetryPause = 50ms;

bool socket_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(fs::path dir) : dir_(std::move(dir)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  // Stop hearing launches before the lock goes: a launch that finds the lock
  // free takes it, one that finds no answer tries again.
  if (watch_ != 0) g_source_remove(watch_);
  while (!clients_.empty()) drop_client(clients_.begin()->first);
  if (socket_fd_ >= 0) {
    close(socket_fd_);
    unlinkat(dir_fd_, kSocketName, 0);
  }
  if (lock_fd_ >= 0) close(lock_fd_);
  if (dir_fd_ >= 0) close(dir_fd_);
}

bool SingleInstanceGuard::open_folder() {
  // A private folder: ours, not a link, closed to other users.
  if (dir_.has_parent_path()) g_mkdir_with_parents(dir_.parent_path().c_str(), 0700);
  if (mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
    error_ = "cannot create " + dir_.string() + ": " + std::strerror(errno);
    return false;
  }
  dir_fd_ = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info{};
  if (dir_fd_ < 0 || fstat(dir_fd_, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0) {
    error_ = dir_.string() + " is not a private folder of this user";
    return false;
  }
  lock_fd_ = openat(dir_fd_, kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) {
    error_ = "cannot open " + (dir_ / kLockName).string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Reached through the folder's descriptor: the folder's own path may be too
// long for a socket address.
std::string SingleInstanceGuard::socket_path() const {
  return "/proc/self/fd/" + std::to_string(dir_fd_) + "/" + kSocketName;
}

SingleInstanceGuard::Role SingleInstanceGuard::acquire(const LaunchNotice& notice,
                                                       std::chrono::milliseconds patience) {
  if (!open_folder()) return Role::unguarded;
  const std::string text = nlohmann::json{{"args", notice.args}, {"cwd", notice.working_dir}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return Role::first;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error_ = "cannot lock " + (dir_ / kLockName).string() + ": " + std::strerror(errno);
      return Role::unguarded;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      error_ = "the running copy does not answer and keeps " + (dir_ / kLockName).string();
      return Role::unanswered;
    }
    // The running copy may be starting, busy or ending: try until it takes
    // the launch or lets the lock go.
    if (hand_over(text, std::min(left, kAnswerWait))) return Role::later;
    std::this_thread::sleep_for(std::min(left, kRetryPause));
  }
}

bool SingleInstanceGuard::hand_over(const std::string& notice, std::chrono::milliseconds wait) const {
  sockaddr_un address;
  if (!socket_address(socket_path(), address)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval limit{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  bool taken = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && send_all(fd, notice) &&
      shutdown(fd, SHUT_WR) == 0) {
    pollfd answer{fd, POLLIN, 0};
    char reply = 0;
    taken = poll(&answer, 1, static_cast<int>(wait.count())) == 1 && recv(fd, &reply, 1, 0) == 1 &&
            reply == kTaken;
  }
  close(fd);
  return taken;
}

bool SingleInstanceGuard::listen(std::function<bool()> on_notice) {
  on_notice_ = std::move(on_notice);
  sockaddr_un address;
  if (dir_fd_ < 0 || !socket_address(socket_path(), address)) return false;
  unlinkat(dir_fd_, kSocketName, 0);  // left by a copy that ended without cleaning up
  socket_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_fd_ < 0) return false;
  if (bind(socket_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_fd_, 8) != 0) {
    close(socket_fd_);
    socket_fd_ = -1;
    return false;
  }
  watch_ = g_unix_fd_add(
      socket_fd_, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        static_cast<SingleInstanceGuard*>(data)->accept_clients();
        return G_SOURCE_CONTINUE;
      },
      this);
  return true;
}

void SingleInstanceGuard::accept_clients() {
  while (true) {
    int client = accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    clients_[client] = g_unix_fd_add(
        client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
          static_cast<SingleInstanceGuard*>(data)->read_client(fd);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
}

void SingleInstanceGuard::read_client(int fd) {
  // The notice's content is not needed: any later launch raises the window.
  // It is read to its end, so that the answer reaches a launch that is done.
  char buffer[4096];
  ssize_t got;
  do {
    got = recv(fd, buffer, sizeof buffer, 0);
  } while (got > 0 || (got < 0 && errno == EINTR));
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more to come
  // At the notice's end the launch is answered; a launch that gave up is not.
  if (got == 0 && on_notice_ && on_notice_()) send(fd, &kTaken, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  drop_client(fd);
}

void SingleInstanceGuard::drop_client(int fd) {
  auto it = clients_.find(fd);
  if (it == clients_.end()) return;
  g_source_remove(it->second);
  clients_.erase(it);
  close(fd);
}

}  // namespace zarn::host
