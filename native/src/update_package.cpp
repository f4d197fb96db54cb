#include "update_package.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "command_dispatch.h"
#include "installer_format.h"
#include "relaunch.h"
#include "window_identity.h"

namespace zarn {

namespace fs = std::filesystem;
using host::Outcome;

namespace {

constexpr std::string_view kPackagePrefix = "zarn-client-update-";
constexpr std::string_view kCreateFailed = "无法创建更新临时文件：";
constexpr std::string_view kDecodeFailed = "更新包分片解码失败：";
constexpr std::string_view kWriteFailed = "无法写入更新包：";
constexpr std::string_view kReadFailed = "无法读取更新包：";
constexpr std::string_view kLocateFailed = "无法定位当前程序：";
constexpr std::string_view kStartFailed = "启动安装程序失败：";
constexpr std::string_view kUnknownPackage = "更新包标识无效";
constexpr std::string_view kSealed = "更新包已进入校验，不能再写入";
constexpr std::string_view kNotVerified = "更新包尚未通过大小与 SHA-256 校验";
constexpr std::string_view kReplaced = "更新包文件已被替换";
constexpr std::string_view kEmpty = "更新包为空，已放弃安装";
constexpr std::string_view kDigestMismatch = "更新包 SHA-256 校验失败，已放弃安装";
constexpr std::string_view kNotRunnable = "此系统无法运行该安装包，已放弃安装";
constexpr std::size_t kDigestHexLength = 64;

std::string with_prefix(std::string_view prefix, std::string_view detail) {
  return std::string(prefix) + std::string(detail);
}

std::string over_bound(std::uint64_t bound) { return "更新包超过 " + std::to_string(bound) + " 字节的上限，已放弃安装"; }

std::string system_text(int error) { return std::generic_category().message(error); }

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string new_package_id() {
  std::array<unsigned char, 16> random{};
  std::size_t filled = 0;
  while (filled < random.size()) {
    ssize_t got = getrandom(random.data() + filled, random.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "update-";
  for (unsigned char byte : random) {
    id.push_back(kHex[byte >> 4]);
    id.push_back(kHex[byte & 0x0f]);
  }
  return id;
}

bool write_all(int fd, const std::string& bytes, int& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

Base64Result decode_base64_strict(std::string_view text) {
  Base64Result result;
  if (text.size() % 4 != 0) {
    result.error = "长度 " + std::to_string(text.size()) + " 不是 4 的倍数（缺少 = 补位）";
    return result;
  }
  std::size_t pads = 0;
  if (!text.empty() && text.back() == '=') pads = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_end = text.size() - pads;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i < data_end ? base64_value(text[i]) < 0 : text[i] != '=') {
      result.error = "第 " + std::to_string(i + 1) + " 个字符无效";
      return result;
    }
  }
  // The spare bits of the last character before the pads must be zero, or
  // two texts would decode to the same bytes.
  if (pads > 0) {
    int last = base64_value(text[data_end - 1]);
    int spare_mask = pads == 2 ? 0x0f : 0x03;
    if ((last & spare_mask) != 0) {
      result.error = "第 " + std::to_string(data_end) + " 个字符的多余位不为零";
      return result;
    }
  }
  result.ok = true;
  if (text.empty()) return result;
  std::string copy(text);
  gsize length = 0;
  guchar* decoded = g_base64_decode(copy.c_str(), &length);
  result.bytes.assign(reinterpret_cast<const char*>(decoded), length);
  g_free(decoded);
  return result;
}

std::optional<std::string> sha256_hex_of_fd(int fd, std::string& error) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  std::array<unsigned char, 64 * 1024> buffer{};
  off_t offset = 0;
  for (;;) {
    ssize_t got = pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = system_text(errno);
      g_checksum_free(checksum);
      return std::nullopt;
    }
    if (got == 0) break;
    g_checksum_update(checksum, buffer.data(), got);
    offset += got;
  }
  std::string hex = g_checksum_get_string(checksum);  // lower-case hexadecimal
  g_checksum_free(checksum);
  return hex;
}

// ---------------------------------------------------------------------------

namespace {

enum class Stage { growing, checking, verified };

struct Package {
  std::string id;
  fs::path dir;
  fs::path file;
  // Open for reading and appending until it is verified, then for reading
  // only until it runs: while the file is held open its identity cannot pass
  // to another file made at its name, and the installer is started from this
  // descriptor, not from the name.
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  Stage stage = Stage::growing;
  std::string sha256;  // the digest it was verified against
  // Bytes written so far, and the most it may hold: the announced size, else
  // the fixed bound. Checked before a piece is written, so a body that never
  // ends fills nothing.
  std::uint64_t length = 0;
  std::uint64_t max_length = 0;
  bool size_announced = false;
};

// The package file is still the one this process created: a regular file,
// not a link, with the same identity.
bool is_same_file(const Package& package) {
  struct stat seen {};
  if (lstat(package.file.c_str(), &seen) != 0) return false;
  return S_ISREG(seen.st_mode) && seen.st_dev == package.device && seen.st_ino == package.inode;
}

}  // namespace

struct UpdatePackages::State {
  std::mutex mutex;
  std::optional<Package> current;

  Package* live(std::string_view id) {
    return current && current->id == id ? &*current : nullptr;
  }
  // Removes the package with its folder.
  void discard() {
    if (!current) return;
    if (current->fd >= 0) close(current->fd);
    std::error_code ignored;
    fs::remove_all(current->dir, ignored);
    current.reset();
  }
  Outcome refuse(std::string text) {
    discard();
    return Outcome::failure(std::move(text));
  }
};

UpdatePackages::UpdatePackages(UpdatePackageOptions options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {}

UpdatePackages::~UpdatePackages() {
  std::lock_guard lock(state_->mutex);
  state_->discard();
}

Outcome UpdatePackages::prepare(std::uint64_t announced_size) {
  std::lock_guard lock(state_->mutex);
  state_->discard();
  // The bound holds for an announced size too: whoever serves the package
  // may announce any size.
  if (announced_size > options_.max_size) return Outcome::failure(over_bound(options_.max_size));

  std::error_code error;
  fs::create_directories(options_.temp_root, error);
  if (error) return Outcome::failure(error.message());
  // A private folder (0700) of its own, made fresh for every package.
  std::string pattern = (options_.temp_root / (std::string(kPackagePrefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return Outcome::failure(system_text(errno));

  Package package;
  package.dir = pattern;
  package.file = package.dir / (std::string(kPackagePrefix) + std::to_string(getpid()));
  package.fd = open(package.file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat created {};
  if (package.fd < 0 || fstat(package.fd, &created) != 0) {
    int failure = errno;
    if (package.fd >= 0) close(package.fd);
    fs::remove_all(package.dir, error);
    return Outcome::failure(with_prefix(kCreateFailed, system_text(failure)));
  }
  package.device = created.st_dev;
  package.inode = created.st_ino;
  package.id = new_package_id();
  package.size_announced = announced_size != 0;
  package.max_length = package.size_announced ? announced_size : options_.max_size;
  state_->current = std::move(package);
  return Outcome::success(state_->current->id);
}

Outcome UpdatePackages::append(std::string_view id, std::string_view chunk_base64) {
  std::lock_guard lock(state_->mutex);
  Package* package = state_->live(id);
  if (!package) return Outcome::failure(with_prefix(kWriteFailed, kUnknownPackage));
  if (package->stage != Stage::growing) return Outcome::failure(with_prefix(kWriteFailed, kSealed));
  Base64Result chunk = decode_base64_strict(chunk_base64);
  if (!chunk.ok) return Outcome::failure(with_prefix(kDecodeFailed, chunk.error));
  if (chunk.bytes.size() > package->max_length - package->length) {
    return state_->refuse(package->size_announced
                              ? "更新包超过声明的大小（" + std::to_string(package->max_length) + " 字节），已放弃安装"
                              : over_bound(package->max_length));
  }
  // Written through the descriptor made with the folder: a name planted in
  // the folder later is never opened.
  int failure = 0;
  if (!write_all(package->fd, chunk.bytes, failure)) {
    return Outcome::failure(with_prefix(kWriteFailed, system_text(failure)));
  }
  package->length += chunk.bytes.size();
  return Outcome::success();
}

void UpdatePackages::finalize(std::string_view id, std::string_view expected_sha256, std::uint64_t expected_size,
                              std::function<void(const Outcome&)> done) {
  std::unique_lock lock(state_->mutex);
  Package* package = state_->live(id);
  if (!package) return done(Outcome::failure(with_prefix(kReadFailed, kUnknownPackage)));
  if (package->stage != Stage::growing) return done(Outcome::failure(with_prefix(kReadFailed, kSealed)));
  if (!is_same_file(*package)) return done(state_->refuse(with_prefix(kReadFailed, kReplaced)));
  struct stat info {};
  if (fstat(package->fd, &info) != 0) return done(state_->refuse(with_prefix(kReadFailed, system_text(errno))));
  const auto length = static_cast<std::uint64_t>(info.st_size);

  // In this order: empty, size, digest. A package without a digest to check
  // against is never accepted.
  if (length == 0) return done(state_->refuse(std::string(kEmpty)));
  if (expected_size != 0 && length != expected_size) {
    return done(state_->refuse("更新包大小不一致（" + std::to_string(length) + " != " +
                               std::to_string(expected_size) + "），已放弃安装"));
  }
  std::string expected = ascii_lower(trim_white_space(expected_sha256));
  if (expected.size() != kDigestHexLength) return done(state_->refuse(std::string(kDigestMismatch)));

  int reader = fcntl(package->fd, F_DUPFD_CLOEXEC, 0);
  if (reader < 0) return done(state_->refuse(with_prefix(kReadFailed, system_text(errno))));
  package->stage = Stage::checking;
  std::string package_id = package->id;
  lock.unlock();

  // The digest is read as a stream on a thread of its own, so the event loop
  // keeps running while a large package is hashed.
  std::thread([state = state_, package_id, expected, reader, done = std::move(done)] {
    std::string read_error;
    std::optional<std::string> digest = sha256_hex_of_fd(reader, read_error);
    close(reader);
    Outcome answer;
    {
      std::lock_guard guard(state->mutex);
      Package* package = state->live(package_id);
      if (!package || package->stage != Stage::checking) {
        answer = Outcome::failure(with_prefix(kReadFailed, kUnknownPackage));
      } else if (!digest) {
        answer = state->refuse(with_prefix(kReadFailed, read_error));
      } else if (*digest != expected) {
        answer = state->refuse(std::string(kDigestMismatch));
      } else {
        // Verified: no longer writable, by this process or through its name.
        fchmod(package->fd, 0500);
        int held = open(package->file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat seen {};
        const bool same = held >= 0 && fstat(held, &seen) == 0 && seen.st_dev == package->device &&
                          seen.st_ino == package->inode;
        close(package->fd);
        package->fd = same ? held : -1;
        if (!same) {
          if (held >= 0) close(held);
          answer = state->refuse(with_prefix(kReadFailed, kReplaced));
        } else {
          package->stage = Stage::verified;
          package->sha256 = expected;
          answer = Outcome::success();
        }
      }
    }
    done(answer);
  }).detach();
}

Outcome UpdatePackages::run(std::string_view id, host::Host& host) {
  std::lock_guard lock(state_->mutex);
  Package* package = state_->live(id);
  if (!package) return Outcome::failure(with_prefix(kStartFailed, kUnknownPackage));
  if (package->stage != Stage::verified) return Outcome::failure(with_prefix(kStartFailed, kNotVerified));

  std::error_code error;
  fs::path program = options_.program_path ? options_.program_path(error) : fs::path();
  if (!options_.program_path) error = std::make_error_code(std::errc::function_not_supported);
  if (error) return Outcome::failure(with_prefix(kLocateFailed, error.message()));

  if (!is_same_file(*package)) return state_->refuse(with_prefix(kStartFailed, kReplaced));
  // The held descriptor keeps the file, not its bytes: anyone who may write
  // the file could have changed it in place since the check. It is read
  // once more through that descriptor, the one the installer starts from.
  std::string read_error;
  std::optional<std::string> digest = sha256_hex_of_fd(package->fd, read_error);
  if (!digest) return state_->refuse(with_prefix(kStartFailed, read_error));
  if (*digest != package->sha256) return state_->refuse(with_prefix(kStartFailed, kDigestMismatch));
  if (!can_start_here(package->fd)) return state_->refuse(std::string(kNotRunnable));
  int failure = start_installer_with_relaunch(
      RelaunchPlan{package->file.string(), program.string(), package->dir.string(), options_.watched_pid, package->fd});
  // The kernel's own verdict on a package that looked runnable.
  if (failure == ENOEXEC) return state_->refuse(std::string(kNotRunnable));
  if (failure != 0) return state_->refuse(with_prefix(kStartFailed, system_text(failure)));

  // The waiter owns the package from here and removes it after the installer.
  close(package->fd);
  state_->current.reset();
  host.exit_app(0);
  return Outcome::success();
}

// ---------------------------------------------------------------------------

void add_update_commands(CommandTable& table, UpdatePackages& packages) {
  table.add("prepare_client_update", inline_command([&packages](CommandEnv& env, const ArgReader& args) {
              // The size the download announced, when it announced one. One
              // too large for an integer of the console's arrives as a
              // floating number (1e+24): larger than any bound.
              const bool beyond_integers = args.has("expectedSize") && args.any("expectedSize").is_number_float() &&
                                           args.any("expectedSize").get<double>() >= 9007199254740992.0;
              const std::uint64_t announced = beyond_integers             ? UINT64_MAX
                                              : args.has("expectedSize") ? args.unsigned64("expectedSize")
                                                                         : 0;
              if (!env.gate.accepted()) return Outcome::failure(std::string(kConsentRequiredMessage));
              return packages.prepare(announced);
            }));
  table.add("append_client_update_chunk",
            inline_command([&packages](CommandEnv& env, const ArgReader& args) {
              std::string id = args.text("path");
              std::string chunk = args.text("chunk");
              if (!env.gate.accepted()) return Outcome::failure(std::string(kConsentRequiredMessage));
              return packages.append(id, chunk);
            }));
  table.add("finalize_client_update", [&packages](CommandEnv& env, host::CommandCall& call) {
    std::string id, expected_sha256;
    std::uint64_t expected_size = 0;
    try {
      ArgReader args(call.name, call.args);
      id = args.text("path");
      expected_sha256 = args.text("expectedSha256");
      expected_size = args.unsigned64("expectedSize");
    } catch (const ArgumentError& error) {
      return call.reply.send(Outcome::failure(error.what()));
    }
    if (!env.gate.accepted()) return call.reply.send(Outcome::failure(std::string(kConsentRequiredMessage)));
    packages.finalize(id, expected_sha256, expected_size, [reply = call.reply](const Outcome& o) { reply.send(o); });
  });
  table.add("run_client_update", inline_command([&packages](CommandEnv& env, const ArgReader& args) {
              std::string id = args.text("path");
              if (!env.gate.accepted()) return Outcome::failure(std::string(kConsentRequiredMessage));
              return packages.run(id, env.host);
            }));
}

}  // namespace zarn
