// Single-instance guard without a desktop session bus: an exclusive lock on a
// file in a private folder, and a local socket beside it on which the running
// copy hears about later launches.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zarn::host {

class SingleInstanceGuard {
 public:
  explicit SingleInstanceGuard(std::filesystem::path dir);
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  enum class Role { first, later, unguarded };
  // first: this copy holds the lock. later: another copy runs. unguarded: the
  // folder or lock could not be set up (error() says why); the copy runs alone.
  Role acquire();
  const std::string& error() const { return error_; }

  // Later copy: hands its arguments and working folder to the running copy.
  bool notify_running_copy(const std::vector<std::string>& args, const std::string& working_dir);

  // First copy: calls on_notice on the GLib main loop for every later launch.
  bool listen(std::function<void()> on_notice);

 private:
  std::filesystem::path dir_;
  std::string error_;
  int lock_fd_ = -1;
  int socket_fd_ = -1;
  unsigned watch_ = 0;
  std::function<void()> on_notice_;
};

}  // namespace zarn::host
