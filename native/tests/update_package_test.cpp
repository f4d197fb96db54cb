/*
 * Drives the update commands through the command table and checks both their answers and what
 * remains on disk. A package goes from consent to prepare, base64 pieces, finalisation by size and
 * SHA-256, and one run; breaking its size limit or failing finalisation removes its folder and
 * ends its id. The table is built on one UpdatePackages object, so a test that replaces the object
 * must rebuild the table too. The fake host's request list shows whether the program was asked to
 * exit.
 */
#include "update_package.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "command_dispatch.h"
#include "fake_host.h"
#include "temp_dir.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr auto kHangGuard = std::chrono::seconds(30);  // only ends a run that would otherwise hang

// GLib returns an allocated string, copied here before g_free. The length is passed along, so zero
// bytes inside the input are encoded too; "AB" becomes "QUI=" with its padding.
std::string base64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// The digest comes back as 64 lower-case hexadecimal characters, which the finalisation cases
// shorten, lengthen and turn to upper case.
std::string sha256(std::string_view bytes) {
  gchar* text = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                            bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// A file that cannot be opened also reads as an empty string, so an empty result does not prove
// that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// lstat describes a link itself and not its target. The mask drops the file type and keeps the
// permission bits, so the result compares directly with values such as 0600.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A success without a value dumps as "null", which is why tests compare an accepted command with
// that text. A failure gives its message, so one comparison covers both outcomes.
std::string answer_text(const Outcome& o) { return o.ok ? o.value.dump() : o.error; }

class UpdatePackageTest : public ::testing::Test {
 protected:
  // The members declared further down are already built when this body runs, so packages can be
  // dereferenced here.
  UpdatePackageTest() {
    add_inline_commands(table);
    add_update_commands(table, *packages);
  }

  // Calls a command the way the host does and waits for its one answer.
  Outcome call(const std::string& name, const Json& args = Json::object()) {
    // The promise is shared so that the reply callback can be copied, and so that an answer
    // arriving after the wait was given up still has somewhere to go. A second answer would make
    // set_value throw. The thread id is taken inside the callback, because that is where the
    // answering thread can be seen.
    auto promise = std::make_shared<std::promise<std::pair<Outcome, std::thread::id>>>();
    auto future = promise->get_future();
    host::CommandCall command{"main", name, args, host::Reply([promise](const Outcome& o) {
                                promise->set_value({o, std::this_thread::get_id()});
                              })};
    invoke_handler(table, env, command);
    // get() alone would block for good if no answer came; the timed wait turns that into a test
    // failure.
    if (future.wait_for(kHangGuard) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return Outcome::failure("no answer");
    }
    auto [outcome, thread] = future.get();
    answered_elsewhere = thread != std::this_thread::get_id();
    return outcome;
  }

  void accept() { ASSERT_TRUE(call("accept_eula", {{"agreed", true}}).ok); }

  // EXPECT is used because ASSERT can return only from a void function. After a failed prepare the
  // id is empty, and later calls with it fail in turn.
  std::string prepare() {
    Outcome o = call("prepare_client_update");
    EXPECT_TRUE(o.ok) << o.error;
    return o.ok ? o.value.get<std::string>() : std::string();
  }
  Outcome append(const std::string& id, const std::string& chunk) {
    return call("append_client_update_chunk", {{"path", id}, {"chunk", chunk}});
  }
  Outcome finalize(const std::string& id, const std::string& sha, std::uint64_t size) {
    return call("finalize_client_update", {{"path", id}, {"expectedSha256", sha}, {"expectedSize", size}});
  }
  Outcome run(const std::string& id) { return call("run_client_update", {{"path", id}}); }

  // A package holding `bytes`, accepted by finalisation.
  std::string verified_package(const std::string& bytes) {
    std::string id = prepare();
    EXPECT_TRUE(append(id, base64(bytes)).ok);
    Outcome finalized = finalize(id, sha256(bytes), bytes.size());
    EXPECT_TRUE(finalized.ok) << finalized.error;
    return id;
  }

  // Package folders as they are on disk.
  std::vector<fs::path> package_dirs() const {
    std::vector<fs::path> dirs;
    std::error_code ignored;
    if (!fs::exists(temp_root, ignored)) return dirs;
    for (const auto& entry : fs::directory_iterator(temp_root)) dirs.push_back(entry.path());
    return dirs;
  }
  // Gives an empty path unless exactly one package folder exists. That folder must hold a file,
  // since the iterator is dereferenced unchecked, and should hold just one, since the order of
  // directory entries is unspecified.
  fs::path package_file() const {
    auto dirs = package_dirs();
    if (dirs.size() != 1) return {};
    return fs::directory_iterator(dirs.front())->path();
  }

  bool answered_elsewhere = false;  // the last answer came from another thread
  testing::TempDir temp;
  fs::path temp_root = temp / "tmp";
  fs::path program = temp / "program.sh";
  std::error_code program_error;
  pid_t watched_pid = 0;
  testing::FakeHost host;
  GateState gate;
  CommandEnv env{host, gate, AppPaths{}};
  // The callback reads program and program_error at the time it is called, so a test can change
  // either after the fixture is built.
  std::unique_ptr<UpdatePackages> packages = std::make_unique<UpdatePackages>(UpdatePackageOptions{
      temp_root,
      [this](std::error_code& error) {
        error = program_error;
        return program;
      },
      0,
  });
  // Declared after packages and therefore destroyed before it, so the table does not outlive the
  // object its commands were built on.
  CommandTable table;
};

TEST_F(UpdatePackageTest, AllFourRefusedBeforeConsent) {
  // The arguments are complete and well formed, so a refusal can come from the missing consent
  // alone.
  const std::vector<std::pair<std::string, Json>> calls{
      {"prepare_client_update", Json::object()},
      {"append_client_update_chunk", {{"path", "update-1"}, {"chunk", "QUJD"}}},
      {"finalize_client_update", {{"path", "update-1"}, {"expectedSha256", sha256("ABC")}, {"expectedSize", 3}}},
      {"run_client_update", {{"path", "update-1"}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(answer_text(call(name, args)), kConsentRequiredMessage) << name;
  EXPECT_TRUE(package_dirs().empty());
  EXPECT_TRUE(host.requests.empty());

  accept();
  // The empty digest still counts as a present key, so the complaint names expectedSize. Before
  // consent the same command gave the consent message, which shows that consent is checked ahead
  // of the arguments.
  EXPECT_EQ(answer_text(call("finalize_client_update", {{"path", "update-1"}, {"expectedSha256", ""}})),
            "invalid args `expectedSize` for command `finalize_client_update`: command finalize_client_update "
            "missing required key expectedSize");
}

TEST_F(UpdatePackageTest, EachPackageGetsAnOpaqueIdAndAPrivateFolder) {
  accept();
  std::string first = prepare();
  EXPECT_EQ(first.find('/'), std::string::npos) << "the page is never told a path: " << first;
  ASSERT_EQ(package_dirs().size(), 1u);
  fs::path first_dir = package_dirs().front();
  EXPECT_EQ(mode_of(first_dir), 0700u);
  EXPECT_EQ(mode_of(package_file()), 0600u);
  EXPECT_EQ(read_file(package_file()), "");

  // A new package replaces the old one, folder and id.
  std::string second = prepare();
  EXPECT_NE(second, first);
  ASSERT_EQ(package_dirs().size(), 1u);
  EXPECT_NE(package_dirs().front(), first_dir);
  // "QUJD" is valid base64 for "ABC", so the replaced id is the one reason for this refusal. The
  // empty piece sent to the new id next is accepted and adds nothing.
  EXPECT_EQ(answer_text(append(first, "QUJD")), "无法写入更新包：更新包标识无效");
  EXPECT_TRUE(append(second, "").ok);
  EXPECT_EQ(read_file(package_file()), "");

  // No update command may be called after this, because the table was built on the object
  // destroyed here.
  packages.reset();  // the program ends without installing
  EXPECT_TRUE(package_dirs().empty());
}

TEST_F(UpdatePackageTest, IdsNotIssuedAndRealPathsAreRefused) {
  accept();
  std::string id = prepare();
  // Real content goes in first, so the read at the end can show that none of the refused calls
  // added to or removed the package.
  ASSERT_TRUE(append(id, base64("ABC")).ok);
  const std::string real_path = package_file().string();
  // Near misses and real paths alike: an empty id, one that was not issued, the right id with a
  // trailing space, the package's own file and folder, and a system program. A match has to be
  // exact, and knowing where the package lies does not help.
  for (const std::string& other : {std::string(), std::string("update-0"), id + " ", real_path,
                                   package_dirs().front().string(), std::string("/bin/sh")}) {
    EXPECT_EQ(answer_text(append(other, "QUJD")), "无法写入更新包：更新包标识无效") << other;
    EXPECT_EQ(answer_text(finalize(other, sha256("ABC"), 3)), "无法读取更新包：更新包标识无效") << other;
    EXPECT_EQ(answer_text(run(other)), "启动安装程序失败：更新包标识无效") << other;
  }
  EXPECT_EQ(read_file(real_path), "ABC");
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(UpdatePackageTest, ALinkPlantedAtThePackageNameIsNotFollowed) {
  accept();
  fs::path victim = temp / "victim.txt";
  write_file(victim, "keep");
  std::string id = prepare();
  fs::path name = package_file();
  fs::remove(name);
  fs::create_symlink(victim, name);

  // The piece is accepted although the name now leads to victim, and victim stays unchanged, so
  // writing does not go through the name. Finalisation is the step that notices the name no longer
  // stands for the package's file.
  EXPECT_TRUE(append(id, base64("ABC")).ok);
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_EQ(answer_text(finalize(id, sha256("ABC"), 3)), "无法读取更新包：更新包文件已被替换");
  EXPECT_TRUE(package_dirs().empty()) << "a refused package goes with its folder";
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_EQ(answer_text(run(id)), "启动安装程序失败：更新包标识无效");
}

TEST_F(UpdatePackageTest, FinalisationChecksEmptySizeAndDigestInThatOrder) {
  accept();
  const std::string bytes = "ABC";
  const std::string digest = sha256(bytes);
  const std::string empty_digest = sha256("");
  const std::string sha_failed = "更新包 SHA-256 校验失败，已放弃安装";
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string label, bytes, sha;
    std::uint64_t size;
    std::string expected;  // "null" when accepted
  };
  // Each case isolates one rule. With "ABC" against size 4 and the digest of "ABCD", both checks
  // would fail, so the size message proves the order. An empty package is refused even when its
  // digest matches. Size 0 means that no size is compared, while a blank digest is still a
  // failure. Surrounding white space and letter case in the digest do not matter, but 63 or 65
  // characters do.
  const std::vector<Case> cases{
      {"empty, nothing expected", "", " ", 0, "更新包为空，已放弃安装"},
      {"empty, matching digest", "", empty_digest, 0, "更新包为空，已放弃安装"},
      {"size before digest", bytes, sha256("ABCD"), 4, "更新包大小不一致（3 != 4），已放弃安装"},
      {"no digest", bytes, "", 3, sha_failed},
      {"blank digest", bytes, " \n ", 0, sha_failed},
      {"63 characters", bytes, digest.substr(0, 63), 3, sha_failed},
      {"65 characters", bytes, digest + "0", 3, sha_failed},
      {"other digest", bytes, sha256("ABD"), 3, sha_failed},
      {"upper case with white space", bytes, "\t " + upper + "\r\n", 3, "null"},
      {"no size, right digest", bytes, digest, 0, "null"},
  };
  for (const auto& c : cases) {
    std::string id = prepare();
    ASSERT_TRUE(append(id, base64(c.bytes)).ok) << c.label;
    EXPECT_EQ(answer_text(finalize(id, c.sha, c.size)), c.expected) << c.label;
    // Acceptance leaves the file readable and executable by its owner but no longer writable
    // (0500). The id stays valid, so a late append gets a message about its state and not about an
    // invalid id; the next round's prepare then replaces the package.
    if (c.expected == "null") {
      EXPECT_TRUE(answered_elsewhere) << c.label << ": the digest is worked out off the calling thread";
      EXPECT_EQ(mode_of(package_file()), 0500u) << c.label;
      EXPECT_EQ(answer_text(append(id, "QUJD")), "无法写入更新包：更新包已进入校验，不能再写入") << c.label;
    } else {
      EXPECT_TRUE(package_dirs().empty()) << c.label << ": a refused package goes with its folder";
      EXPECT_EQ(answer_text(run(id)), "启动安装程序失败：更新包标识无效") << c.label;
    }
  }
  EXPECT_TRUE(host.requests.empty());
}

// Whoever serves the package may send a body that never ends: the package
// grows to its announced size (or a fixed bound) and no further.
TEST_F(UpdatePackageTest, APieceBeyondTheAnnouncedSizeOrTheBoundEndsThePackage) {
  accept();
  // The last option is the bound, 8 bytes here. An empty program callback will do because this
  // test runs no package. The assignment destroys the object the old table was built on, so the
  // table has to be rebuilt before the next call; the consent given above survives that.
  packages = std::make_unique<UpdatePackages>(UpdatePackageOptions{temp_root, {}, 0, 8});
  table = CommandTable();
  add_inline_commands(table);
  add_update_commands(table, *packages);
  const std::string past_announced = "更新包超过声明的大小（5 字节），已放弃安装";
  const std::string past_bound = "更新包超过 8 字节的上限，已放弃安装";
  struct Case {
    std::string label;
    Json prepare_args;
    std::vector<std::string> pieces;
    std::string refusal;  // of the last piece; empty when every piece is taken
  };
  // With 5 announced, pieces of 3 and 2 bytes fit exactly, while 3 and 3 make 6 and are refused.
  // With nothing announced, 4 and 4 reach the bound of 8 and one more byte breaks it. An announced
  // 0 counts as nothing announced, so its 9 bytes meet the bound and not a limit of zero.
  const std::vector<Case> cases{
      {"up to the announced size", {{"expectedSize", 5}}, {"ABC", "DE"}, ""},
      {"one byte past it", {{"expectedSize", 5}}, {"ABC", "DEF"}, past_announced},
      {"a first piece past it", {{"expectedSize", 5}}, {"ABCDEF"}, past_announced},
      {"none announced: up to the bound", Json::object(), {"ABCD", "EFGH"}, ""},
      {"none announced: past the bound", Json::object(), {"ABCD", "EFGH", "I"}, past_bound},
      {"announced as 0", {{"expectedSize", 0}}, {"ABCDEFGHI"}, past_bound},
  };
  for (const auto& c : cases) {
    Outcome prepared = call("prepare_client_update", c.prepare_args);
    ASSERT_TRUE(prepared.ok) << c.label << ": " << prepared.error;
    const std::string id = prepared.value.get<std::string>();
    std::string written;
    // Every piece but the last must be taken. Writing the test as i + 1 < size avoids subtracting
    // from an unsigned size.
    for (std::size_t i = 0; i + 1 < c.pieces.size(); ++i) {
      ASSERT_TRUE(append(id, base64(c.pieces[i])).ok) << c.label;
      written += c.pieces[i];
    }
    const Outcome last = append(id, base64(c.pieces.back()));
    if (c.refusal.empty()) {
      ASSERT_TRUE(last.ok) << c.label << ": " << last.error;
      written += c.pieces.back();
      EXPECT_EQ(read_file(package_file()), written) << c.label;
      continue;
    }
    EXPECT_EQ(answer_text(last), c.refusal) << c.label;
    EXPECT_TRUE(package_dirs().empty()) << c.label << ": the package goes with its folder";
    EXPECT_EQ(answer_text(append(id, base64("A"))), "无法写入更新包：更新包标识无效") << c.label;
  }
  EXPECT_EQ(answer_text(call("prepare_client_update", {{"expectedSize", 9}})), past_bound)
      << "an announced size past the bound is refused before any piece";
  // A length header of 25 digits reaches the console as a number it writes
  // as 1e+24: past the bound all the same, and said so.
  EXPECT_EQ(answer_text(call("prepare_client_update", {{"expectedSize", 1e24}})), past_bound);
  EXPECT_TRUE(package_dirs().empty());
}

TEST_F(UpdatePackageTest, NonCanonicalBase64WritesNothing) {
  accept();
  std::string id = prepare();
  ASSERT_TRUE(append(id, "QUJD").ok);  // "ABC"
  // These fail by missing, surplus or misplaced padding, by white space, or by a character outside
  // the alphabet. "QUJ=" and "QR==" look well formed but carry bits that decoding would drop: J is
  // 9, binary 001001, and its last two bits must be zero, as in "QUI=".
  for (const char* chunk : {"QUI", "QUI==", "QU=I", "QUJ=", "QR==", "QUJD\n", "QU JD", "QUJD====", "QUJ*", "=QUJ"}) {
    Outcome o = append(id, chunk);
    EXPECT_FALSE(o.ok) << chunk;
    EXPECT_TRUE(o.error.starts_with("更新包分片解码失败：")) << chunk << ": " << o.error;
  }
  EXPECT_TRUE(append(id, "").ok);
  EXPECT_TRUE(append(id, "QUI=").ok);  // "AB"
  // "ABC" and "AB" make the 5 bytes expected, so the refused pieces left nothing behind, not even
  // the part before the bad character. A decoding error does not end the package either.
  EXPECT_EQ(answer_text(finalize(id, sha256("ABCAB"), 5)), "null");
}

TEST_F(UpdatePackageTest, NoRunBeforeAGoodFinalisation) {
  accept();
  write_file(program, "#!/bin/sh\n");
  std::string id = prepare();
  // If it were started, this script would leave a file named after itself with .ran added.
  ASSERT_TRUE(append(id, base64("#!/bin/sh\n: > \"$0.ran\"\n")).ok);
  EXPECT_EQ(answer_text(run(id)), "启动安装程序失败：更新包尚未通过大小与 SHA-256 校验");
  EXPECT_FALSE(fs::exists(package_file().string() + ".ran"));
  EXPECT_TRUE(host.requests.empty());
}

TEST_F(UpdatePackageTest, AFailedStartKeepsTheProgramRunning) {
  accept();
  // The package is a plain shell script, so failing to locate the program to relaunch is what
  // stops this run.
  program_error = std::make_error_code(std::errc::no_such_file_or_directory);
  std::string id = verified_package("#!/bin/sh\n");
  EXPECT_EQ(answer_text(run(id)), "无法定位当前程序：No such file or directory");
  program_error.clear();

  // Neither a script nor a program the system can execute.
  id = verified_package("plain text, not an installer");
  EXPECT_EQ(answer_text(run(id)), "此系统无法运行该安装包，已放弃安装");
  EXPECT_TRUE(package_dirs().empty()) << "a failed package goes with its folder";
  EXPECT_TRUE(host.requests.empty()) << "the program keeps running";
}

// The first bytes of the running test program (an ELF program of this
// machine): its header, program headers and loader path.
std::string own_program_head() { return read_file("/proc/self/exe").substr(0, 64 * 1024); }

// The loader path of an ELF image of this machine's class, replaced by `path`.
void replace_loader(std::string& image, const std::string& path) {
  ElfW(Ehdr) header;
  // The headers are copied out with memcpy because bytes inside a string need not be aligned for
  // these structures.
  std::memcpy(&header, image.data(), sizeof header);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) entry;
    std::memcpy(&entry, image.data() + header.e_phoff + i * header.e_phentsize, sizeof entry);
    if (entry.p_type != PT_INTERP) continue;
    // Strictly less, so at least one zero byte remains to end the path. The padding keeps the
    // field's length, and with it every later offset in the image: in a field of 28 bytes, the 18
    // characters of "/nonexistent/ld.so" are followed by 10 zeros.
    ASSERT_LT(path.size(), entry.p_filesz);
    image.replace(entry.p_offset, entry.p_filesz, path + std::string(entry.p_filesz - path.size(), '\0'));
    return;
  }
  FAIL() << "the test program has no loader path";
}

TEST_F(UpdatePackageTest, APackageThisSystemCannotStartIsRefusedInChineseBeforeAnythingStarts) {
  accept();
  write_file(program, "#!/bin/sh\n");
  const fs::path ran = temp / "installer-ran";
  std::string other_machine = own_program_head();
  // XOR with a nonzero value changes the byte whatever it was, so the machine number differs from
  // this machine's wherever the test is built.
  other_machine[offsetof(ElfW(Ehdr), e_machine)] ^= 0x7f;
  std::string other_class = own_program_head();
  other_class[EI_CLASS] = other_class[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
  std::string no_loader = own_program_head();
  replace_loader(no_loader, "/nonexistent/ld.so");
  // Three bytes and 61 zeros fill the 64 bytes of a DOS header before the stub's text.
  const std::string windows = "MZ\x90" + std::string(61, '\0') + "This program cannot be run in DOS mode.\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"a Windows installer", windows},
      {"plain text", "plain text, not an installer"},
      {"a program for another processor", other_machine},
      {"a program of the other word size", other_class},
      {"a program whose loader is missing", no_loader},
      {"a script whose interpreter is missing", "#!/nonexistent/sh\n: > '" + ran.string() + "'\n"},
      {"a script without an interpreter", "#!\n: > '" + ran.string() + "'\n"},
  };
  // Finalisation accepts all of these, since size and digest match; the refusal comes at run. The
  // scripts would create the file ran if a shell were tried as a fallback, and its absence is
  // checked after the loop.
  for (const auto& [label, bytes] : cases) {
    std::string id = verified_package(bytes);
    EXPECT_EQ(answer_text(run(id)), "此系统无法运行该安装包，已放弃安装") << label;
    EXPECT_TRUE(package_dirs().empty()) << label << ": the refused package goes with its folder";
    EXPECT_EQ(answer_text(run(id)), "启动安装程序失败：更新包标识无效") << label;
  }
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_TRUE(host.requests.empty()) << "the program keeps running";
}

// Between the check and the start the package folder is still the user's:
// whatever stands at the package's name then is not the file that was
// verified, whatever it holds, and never runs.
TEST_F(UpdatePackageTest, APackageReplacedAfterVerificationNeverRuns) {
  accept();
  const std::string installer = "#!/bin/sh\nexit 0\n";
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> replace;
  };
  const std::vector<Case> cases{
      {"the same bytes written anew",
       [&](const fs::path& name) {
         // Size and digest would still match here, so the refusal shows that the identity of the
         // file counts as well as its content.
         fs::remove(name);
         write_file(name, installer);
         // A new file has no execute permission by default; granting it, here and in the cases
         // below, rules that out as the reason for the refusal.
         fs::permissions(name, fs::perms::owner_all);
       }},
      {"another file renamed over it",
       [&](const fs::path& name) {
         const fs::path other = name.parent_path() / "other";
         write_file(other, installer + "# another\n");
         fs::permissions(other, fs::perms::owner_all);
         fs::rename(other, name);
       }},
      {"a link to another file",
       [&](const fs::path& name) {
         // The target lies outside the package folder, so the link is the only thing changed
         // inside it.
         const fs::path other = temp / "other-installer.sh";
         write_file(other, installer);
         fs::permissions(other, fs::perms::owner_all);
         fs::remove(name);
         fs::create_symlink(other, name);
       }},
  };
  for (const auto& c : cases) {
    std::string id = verified_package(installer);
    const fs::path name = package_file();
    ASSERT_FALSE(name.empty()) << c.label;
    c.replace(name);
    EXPECT_EQ(answer_text(run(id)), "启动安装程序失败：更新包文件已被替换") << c.label;
    EXPECT_TRUE(package_dirs().empty()) << c.label << ": a refused package goes with its folder";
    EXPECT_EQ(answer_text(run(id)), "启动安装程序失败：更新包标识无效") << c.label;
  }
  EXPECT_TRUE(host.requests.empty()) << "the program keeps running";
}

// The held descriptor keeps the verified file, not its bytes: whoever may
// write the file can still change it in place after the check. What starts
// is what was verified, or nothing starts.
TEST_F(UpdatePackageTest, APackageChangedInPlaceAfterVerificationNeverRuns) {
  accept();
  const fs::path mark = temp / "changed-installer-ran";
  // When the temporary folder is directly under /tmp, this text and the changed one are both 60
  // bytes long. Writing over it then leaves the size as it was, and the digest has to tell them
  // apart.
  const std::string installer = "#!/bin/sh\nexit 0\n# " + std::string(40, '-') + "\n";
  std::string changed = "#!/bin/sh\n: > '" + mark.string() + "'\n";
  struct Case {
    std::string label;
    int flags;
    std::string bytes;
  };
  // The flags decide what survives: without O_TRUNC the new bytes replace the start and any longer
  // tail stays, with it 10 bytes remain, and O_APPEND keeps the verified text whole in front of
  // the addition.
  const std::vector<Case> cases{
      {"written over in place", O_WRONLY, changed},
      {"truncated", O_WRONLY | O_TRUNC, "#!/bin/sh\n"},
      {"appended to", O_WRONLY | O_APPEND, "\n: > '" + mark.string() + "'\n"},
  };
  for (const auto& c : cases) {
    std::string id = verified_package(installer);
    const fs::path name = package_file();
    ASSERT_FALSE(name.empty()) << c.label;
    // Finalisation took the write permission away, so an ordinary user could not open the file for
    // writing without this.
    fs::permissions(name, fs::perms::owner_write, fs::perm_options::add);
    int writer = open(name.c_str(), c.flags);
    ASSERT_GE(writer, 0) << c.label;
    ASSERT_EQ(write(writer, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size())) << c.label;
    // Linux refuses to execute a file that is open for writing, so a writer left open could bring
    // a different failure from the one tested.
    close(writer);
    EXPECT_EQ(answer_text(run(id)), "启动安装程序失败：更新包 SHA-256 校验失败，已放弃安装") << c.label;
    EXPECT_TRUE(package_dirs().empty()) << c.label << ": a refused package goes with its folder";
    EXPECT_EQ(answer_text(run(id)), "启动安装程序失败：更新包标识无效") << c.label;
  }
  EXPECT_TRUE(host.requests.empty()) << "the program keeps running";
}

// A stand-in for the running program: ends after a while, leaving a mark
// just before it does.
pid_t start_stand_in_program(const fs::path& mark) {
  std::string path = mark.string();
  pid_t pid = fork();
  if (pid == 0) {
    usleep(1000 * 1000);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) close(fd);
    _exit(0);
  }
  return pid;
}

TEST_F(UpdatePackageTest, AShellInstallerRunsAndTheProgramStartsAgain) {
  accept();
  const fs::path dir = temp.path();
  // Single quotes protect the path inside the shell scripts; this holds as long as the path itself
  // contains none.
  std::string q = dir.string();
  q.insert(q.begin(), '\'');
  q.push_back('\'');
  // The relaunched program writes down what had happened before it started.
  write_file(program,
             "#!/bin/sh\n"
             "cd " + q + " || exit 1\n"
             "{ echo \"args=$#\"; [ -e installer-done ] && echo installer-done; [ -e old-ended ] && echo old-ended; true; } "
             "> relaunched.tmp && mv relaunched.tmp relaunched\n");
  // The script writes to a temporary name and then renames it, so the polling loop below cannot
  // see a half-written report. Its closing true keeps a missing mark from failing the group and
  // stopping the rename.
  fs::permissions(program, fs::perms::owner_all);
  // The short sleep comes before the done mark, so a relaunch that did not wait for the installer
  // would report without it.
  const std::string installer =
      "#!/bin/sh\n"
      "printf '%s' \"$*\" > " + q + "/installer-args\n"
      "sleep 0.1\n"
      ": > " + q + "/installer-done\n";

  pid_t stand_in = start_stand_in_program(dir / "old-ended");
  ASSERT_GT(stand_in, 0);
  packages = std::make_unique<UpdatePackages>(UpdatePackageOptions{
      temp_root, [this](std::error_code&) { return program; }, stand_in});
  table = CommandTable();
  add_inline_commands(table);
  add_update_commands(table, *packages);

  std::string id = verified_package(installer);
  // pipe() does not set close-on-exec, so a process started by run inherits both ends unless it
  // closes them itself.
  int held[2];  // a descriptor of the program that a child could keep open
  ASSERT_EQ(pipe(held), 0);
  EXPECT_EQ(answer_text(run(id)), "null");
  EXPECT_EQ(answer_text(run(id)), "启动安装程序失败：更新包标识无效") << "an installer runs once";
  EXPECT_EQ(host.requests, std::vector<std::string>{"exit:0"});
  close(held[1]);
  char byte;
  EXPECT_EQ(read(held[0], &byte, 1), 0);
  close(held[0]);
  EXPECT_FALSE(fs::exists(dir / "old-ended")) << "the waiter lets go of the program's descriptors at once";

  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (!fs::exists(dir / "relaunched") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  waitpid(stand_in, nullptr, 0);
  EXPECT_EQ(read_file(dir / "installer-args"), "/S");
  // No arguments are passed on to the relaunched program. The script prints the marks in a fixed
  // order, so this shows that both existed before the relaunch, not which came first.
  EXPECT_EQ(read_file(dir / "relaunched"), "args=0\ninstaller-done\nold-ended\n");
  EXPECT_TRUE(package_dirs().empty()) << "the waiter removes the package after the installer";
}

}  // namespace
}  // namespace zarn
