#include "installer_format.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace zarn {

namespace {

// The longest "#!" line the kernel reads, and a loader path's limit.
constexpr std::size_t kScriptLineLimit = 256;
constexpr std::size_t kPathLimit = 4096;

bool read_at(int fd, void* into, std::size_t length, off_t offset) {
  auto* bytes = static_cast<char*>(into);
  std::size_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, bytes + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// A file that may be run: a folder passes access(X_OK) too, yet the kernel
// refuses it as an interpreter or loader.
bool runnable_path(const std::string& path) {
  struct stat info{};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool script_starts_here(int fd) {
  std::array<char, kScriptLineLimit> line{};
  ssize_t got;
  do {
    got = pread(fd, line.data(), line.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 2) return false;
  std::string text(line.data(), static_cast<std::size_t>(got));
  std::size_t start = text.find_first_not_of(" \t", 2);
  if (start == std::string::npos) return false;
  std::size_t end = text.find_first_of(" \t\n", start);
  if (end == std::string::npos) {
    // A line without its end is taken whole only when it is the whole file.
    if (text.size() == line.size()) return false;
    end = text.size();
  }
  return runnable_path(text.substr(start, end - start));
}

bool read_header(int fd, ElfW(Ehdr)& header) {
  return read_at(fd, &header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0;
}

// The loader named by the program's headers, present here; a program without
// one (linked statically) needs none.
bool loader_present(int fd, const ElfW(Ehdr)& header) {
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0) return false;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) entry{};
    if (!read_at(fd, &entry, sizeof entry, static_cast<off_t>(header.e_phoff + i * sizeof entry))) return false;
    if (entry.p_type != PT_INTERP) continue;
    if (entry.p_filesz == 0 || entry.p_filesz > kPathLimit) return false;
    std::string path(entry.p_filesz, '\0');
    if (!read_at(fd, path.data(), path.size(), static_cast<off_t>(entry.p_offset))) return false;
    path.resize(std::strlen(path.c_str()));
    return runnable_path(path);
  }
  return true;
}

bool program_starts_here(int fd, const ElfW(Ehdr)& header) {
  int own_fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  ElfW(Ehdr) own{};
  bool known = own_fd >= 0 && read_header(own_fd, own);
  if (own_fd >= 0) close(own_fd);
  if (!known) return false;
  return header.e_ident[EI_CLASS] == own.e_ident[EI_CLASS] && header.e_ident[EI_DATA] == own.e_ident[EI_DATA] &&
         header.e_machine == own.e_machine && (header.e_type == ET_EXEC || header.e_type == ET_DYN) &&
         loader_present(fd, header);
}

}  // namespace

bool can_start_here(int fd) {
  std::array<char, 2> magic{};
  if (!read_at(fd, magic.data(), magic.size(), 0)) return false;
  if (magic[0] == '#' && magic[1] == '!') return script_starts_here(fd);
  ElfW(Ehdr) header{};
  return read_header(fd, header) && program_starts_here(fd, header);
}

}  // namespace zarn
