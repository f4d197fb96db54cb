#include "host/single_instance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glib-unix.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace zarn::host {

namespace fs = std::filesystem;

namespace {

bool socket_address(const fs::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(fs::path dir) : dir_(std::move(dir)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (watch_ != 0) g_source_remove(watch_);
  if (socket_fd_ >= 0) {
    close(socket_fd_);
    std::error_code ignored;
    fs::remove(dir_ / "instance.sock", ignored);
  }
  if (lock_fd_ >= 0) close(lock_fd_);
}

SingleInstanceGuard::Role SingleInstanceGuard::acquire() {
  // A private folder: ours, not a link, closed to other users.
  if (dir_.has_parent_path()) g_mkdir_with_parents(dir_.parent_path().c_str(), 0700);
  if (mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
    error_ = "cannot create " + dir_.string() + ": " + std::strerror(errno);
    return Role::unguarded;
  }
  struct stat info{};
  if (lstat(dir_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0) {
    error_ = dir_.string() + " is not a private folder of this user";
    return Role::unguarded;
  }
  fs::path lock_path = dir_ / "instance.lock";
  lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) {
    error_ = "cannot open " + lock_path.string() + ": " + std::strerror(errno);
    return Role::unguarded;
  }
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return Role::first;
  if (errno == EWOULDBLOCK) return Role::later;
  error_ = "cannot lock " + lock_path.string() + ": " + std::strerror(errno);
  return Role::unguarded;
}

bool SingleInstanceGuard::notify_running_copy(const std::vector<std::string>& args,
                                              const std::string& working_dir) {
  sockaddr_un address;
  if (!socket_address(dir_ / "instance.sock", address)) return false;
  std::string notice = nlohmann::json{{"args", args}, {"cwd", working_dir}}.dump(-1, ' ', false,
                                                                                   nlohmann::json::error_handler_t::replace);
  // The running copy may still be starting and not listen yet: try for a short while.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      ssize_t ignored = send(fd, notice.data(), notice.size(), MSG_NOSIGNAL);
      (void)ignored;
      close(fd);
      return true;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool SingleInstanceGuard::listen(std::function<void()> on_notice) {
  on_notice_ = std::move(on_notice);
  fs::path socket_path = dir_ / "instance.sock";
  sockaddr_un address;
  if (!socket_address(socket_path, address)) return false;
  unlink(socket_path.c_str());  // left by a copy that ended without cleaning up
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
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<SingleInstanceGuard*>(data);
        // The notice's content is not needed: any later launch raises the window.
        while (true) {
          int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (client < 0) break;
          close(client);
          if (self->on_notice_) self->on_notice_();
        }
        return G_SOURCE_CONTINUE;
      },
      this);
  return true;
}

}  // namespace zarn::host
