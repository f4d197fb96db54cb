#include "relaunch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace zarn {

namespace {

// Everything below runs in forked copies of a threaded program up to exec:
// only async-signal-safe calls, no allocation, no locks.

void send_errno(int fd, int value) {
  ssize_t written;
  do {
    written = write(fd, &value, sizeof value);
  } while (written < 0 && errno == EINTR);
}

// The errno sent on `fd`, 0 when the writer closed it without a word (an
// exec that succeeded closes it), or -1 when nothing arrived at all.
int receive_errno(int fd, bool closed_means_success) {
  int value = 0;
  ssize_t got;
  do {
    got = read(fd, &value, sizeof value);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof value)) return value;
  return closed_means_success && got == 0 ? 0 : -1;
}

void wait_for_child(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Waits for a process that is not our child: through its pid descriptor, or,
// where the kernel has none, by asking every tenth of a second.
void wait_for_end_of(pid_t pid, int pidfd) {
  if (pidfd >= 0) {
    struct pollfd watch{pidfd, POLLIN, 0};
    while (poll(&watch, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  if (pid <= 0) return;
  const struct timespec pause{0, 100'000'000};
  while (kill(pid, 0) == 0 || errno == EPERM) nanosleep(&pause, nullptr);
}

// Closes every descriptor from 3 up but the `count` ones in `kept` (-1 keeps
// nothing); `kept` is put in order in place.
void close_all_but(int* kept, int count) {
  for (int i = 1; i < count; ++i) {
    for (int j = i; j > 0 && kept[j - 1] > kept[j]; --j) {
      int earlier = kept[j - 1];
      kept[j - 1] = kept[j];
      kept[j] = earlier;
    }
  }
  unsigned next = 3;
  for (int i = 0; i < count; ++i) {
    int keep = kept[i];
    if (keep < static_cast<int>(next)) continue;
    if (static_cast<unsigned>(keep) > next) syscall(SYS_close_range, next, static_cast<unsigned>(keep) - 1, 0U);
    next = static_cast<unsigned>(keep) + 1;
  }
  syscall(SYS_close_range, next, ~0U, 0U);
}

[[noreturn]] void run_waiter(int installer_fd, char* const installer_argv[], char* const program_argv[],
                             const char* package_dir, pid_t watched_pid, int pidfd, int report_fd) {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int signal_number : {SIGCHLD, SIGPIPE, SIGHUP, SIGINT, SIGTERM}) sigaction(signal_number, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Nothing of the old program is held open here: not its instance lock,
  // not the sockets of its web processes, which would otherwise outlive it.
  int kept[] = {report_fd, pidfd, installer_fd};
  close_all_but(kept, 3);

  int started[2];
  if (pipe2(started, O_CLOEXEC) != 0) {
    send_errno(report_fd, errno);
    _exit(1);
  }
  pid_t installer = fork();
  if (installer < 0) {
    send_errno(report_fd, errno);
    _exit(1);
  }
  if (installer == 0) {
    // Started from the verified file itself, never by its name, which may
    // meanwhile stand for another file. A compiled installer starts with the
    // descriptor closed. A script installer is handed to its interpreter as
    // /dev/fd/N, which the kernel refuses (ENOENT) while the descriptor is to
    // close on exec: only then does it stay open across the exec.
    fexecve(installer_fd, installer_argv, environ);
    if (errno == ENOENT && fcntl(installer_fd, F_SETFD, 0) == 0) fexecve(installer_fd, installer_argv, environ);
    send_errno(started[1], errno);
    _exit(127);
  }
  close(started[1]);
  int failure = receive_errno(started[0], true);
  close(started[0]);
  if (failure < 0) failure = ECHILD;
  send_errno(report_fd, failure);
  close(report_fd);
  wait_for_child(installer);
  close(installer_fd);
  if (failure != 0) _exit(1);

  // The installer's own result is not read: the program comes back either way,
  // once the program that started the update has ended as well.
  wait_for_end_of(watched_pid, pidfd);
  unlink(installer_argv[0]);
  rmdir(package_dir);
  execv(program_argv[0], program_argv);
  _exit(0);
}

}  // namespace

int start_installer_with_relaunch(const RelaunchPlan& plan) {
  // Everything the forked copies need is made before the fork.
  const int installer_fd = plan.installer_fd;
  if (installer_fd < 0) return EBADF;
  std::string installer = plan.installer;
  std::string silent = kInstallerSilentArgument;
  std::string program = plan.program;
  std::string package_dir = plan.package_dir;
  char* installer_argv[] = {installer.data(), silent.data(), nullptr};
  char* program_argv[] = {program.data(), nullptr};
  int pidfd = plan.watched_pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, plan.watched_pid, 0)) : -1;

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int error = errno;
    if (pidfd >= 0) close(pidfd);
    return error;
  }
  pid_t middle = fork();
  if (middle < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    if (pidfd >= 0) close(pidfd);
    return error;
  }
  if (middle == 0) {
    // A new session without a terminal; the waiter below it is adopted by
    // init once this middle process ends, so it outlives the program.
    close(report[0]);
    setsid();
    pid_t waiter = fork();
    if (waiter < 0) {
      send_errno(report[1], errno);
      _exit(1);
    }
    if (waiter == 0) {
      run_waiter(installer_fd, installer_argv, program_argv, package_dir.c_str(), plan.watched_pid, pidfd,
                 report[1]);
    }
    _exit(0);
  }
  close(report[1]);
  wait_for_child(middle);
  int failure = receive_errno(report[0], false);
  close(report[0]);
  if (pidfd >= 0) close(pidfd);
  return failure < 0 ? ECHILD : failure;
}

}  // namespace zarn
