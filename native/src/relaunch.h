// Starting an installer so that the program comes back after it: a detached
// waiter process (its own session, no terminal) starts the installer from its
// verified descriptor with its silent-mode argument, waits for it and for the
// process that asked, removes the package, and then becomes the program again.
#pragma once

#include <sys/types.h>

#include <string>

namespace zarn {

inline constexpr const char* kInstallerSilentArgument = "/S";

struct RelaunchPlan {
  std::string installer;     // the verified package file
  std::string program;       // the program file to start again
  std::string package_dir;   // removed with the installer once it has ended
  pid_t watched_pid = 0;     // waited for as well, when above 0
  // The verified package held open for reading: the installer is started
  // from it, never opened again by its name. Without it nothing starts.
  int installer_fd = -1;
};

// 0 when the installer is running and the waiter holds it; otherwise the
// errno of what failed (EBADF without the verified descriptor, the installer
// could not be executed, or the waiter could not be made). Nothing is left
// running on failure.
int start_installer_with_relaunch(const RelaunchPlan& plan);

}  // namespace zarn
