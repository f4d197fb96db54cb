// A program for the relaunch tests: writes the numbers of the descriptors it
// was started with, from 3 up, one a line, to its own path followed by
// ".fds", then ends.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

int main(int, char** argv) {
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) return 1;
  std::string found;
  while (dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = atoi(entry->d_name);
    if (fd >= 3 && fd != dirfd(listing)) found += std::string(entry->d_name) + "\n";
  }
  closedir(listing);
  const std::string out = std::string(argv[0]) + ".fds";
  const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return 1;
  const bool written = write(file, found.data(), found.size()) == static_cast<ssize_t>(found.size());
  close(file);
  return written ? 0 : 1;
}
