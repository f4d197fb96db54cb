// Single-instance guard without a desktop session bus: an exclusive lock on a
// file in a private folder inside the data folder it protects, and a local
// socket beside it on which the running copy hears about later launches and
// answers that it has taken them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zarn::host {

// What a later launch hands to the running copy.
struct LaunchNotice {
  std::vector<std::string> args;
  std::string working_dir;
};

class SingleInstanceGuard {
 public:
  // How long a later launch waits for the running copy to take it, or to end.
  static constexpr std::chrono::milliseconds kPatience{20'000};

  explicit SingleInstanceGuard(std::filesystem::path dir);
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  enum class Role { first, later, unguarded, unanswered };
  // first: this copy holds the lock. later: the running copy has taken the
  // notice. unguarded: the folder or lock could not be set up. unanswered: the
  // lock stayed held and no running copy took the notice within the patience.
  // A running copy that does not take the notice (it is ending) is waited for,
  // and its lock taken once it is gone. error() says why for the last two.
  Role acquire(const LaunchNotice& notice, std::chrono::milliseconds patience = kPatience);
  const std::string& error() const { return error_; }

  // First copy: calls on_notice on the GLib main loop for every later launch;
  // it answers whether the launch is taken (false while the copy is ending).
  bool listen(std::function<bool()> on_notice);

 private:
  bool open_folder();
  bool hand_over(const std::string& notice, std::chrono::milliseconds wait) const;
  std::string socket_path() const;
  void accept_clients();
  void read_client(int fd);
  void drop_client(int fd);

  std::filesystem::path dir_;
  std::string error_;
  int dir_fd_ = -1;
  int lock_fd_ = -1;
  int socket_fd_ = -1;
  unsigned watch_ = 0;
  std::map<int, unsigned> clients_;  // connected later launches: fd -> watch
  std::function<bool()> on_notice_;
};

}  // namespace zarn::host
