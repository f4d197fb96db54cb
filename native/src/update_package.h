// The update package hand-over: the console downloads an installer and passes
// it here piece by piece. A package lives in a private folder of its own and
// is known to the page only by an opaque id; it is checked for size and
// SHA-256 before it may run, and a refused or failed package is removed with
// its folder. Running it starts the installer through a relaunch waiter that
// outlives this process and starts the program again afterwards.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace zarn {

class CommandTable;

// Strict standard Base64 with "=" pad characters: anything that would not
// come out of an encoder (missing pads, stray characters, non-zero spare
// bits) is refused. Answers the decoded bytes or the reason it was refused.
struct Base64Result {
  bool ok = false;
  std::string bytes;
  std::string error;
};
Base64Result decode_base64_strict(std::string_view text);

// The SHA-256 digest of a file read as a stream, as lower-case hexadecimal.
std::optional<std::string> sha256_hex_of_fd(int fd, std::string& error);

// The most any package may hold, its size announced or not: well above any
// installer of this program, far below what would fill the temporary folder.
inline constexpr std::uint64_t kPackageMaxSize = 256ULL * 1024 * 1024;

struct UpdatePackageOptions {
  // Where package folders are made: the user's temporary folder.
  std::filesystem::path temp_root;
  // The running program's file, captured when an installer is started.
  std::function<std::filesystem::path(std::error_code&)> program_path;
  // The process whose end the relaunch waits for besides the installer:
  // this program, which holds the single-instance guard until it ends.
  pid_t watched_pid = 0;
  // The most a package may grow to: a larger announced size is refused, and
  // a package without one may grow to this.
  std::uint64_t max_size = kPackageMaxSize;
};

class UpdatePackages {
 public:
  explicit UpdatePackages(UpdatePackageOptions options);
  ~UpdatePackages();  // removes a package that no installer took over
  UpdatePackages(const UpdatePackages&) = delete;
  UpdatePackages& operator=(const UpdatePackages&) = delete;

  // A fresh package of the announced size (0: not announced, the fixed bound
  // applies): the id as text. An earlier package is removed.
  host::Outcome prepare(std::uint64_t announced_size = 0);
  // A piece that would take the package past its size is refused and the
  // package removed.
  host::Outcome append(std::string_view id, std::string_view chunk_base64);
  // Checks emptiness and size at once and hashes on a worker thread; `done`
  // is called once, on that thread or at once.
  void finalize(std::string_view id, std::string_view expected_sha256, std::uint64_t expected_size,
                std::function<void(const host::Outcome&)> done);
  // Starts the verified package as installer through the relaunch waiter,
  // then asks the host to end the application.
  host::Outcome run(std::string_view id, host::Host& host);

  struct State;

 private:
  UpdatePackageOptions options_;
  std::shared_ptr<State> state_;
};

// The four package commands, answered on behalf of `packages`.
void add_update_commands(CommandTable& table, UpdatePackages& packages);

}  // namespace zarn
