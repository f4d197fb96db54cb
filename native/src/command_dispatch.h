// The command dispatcher: every page call of a named command comes here. A
// module adds its commands to the table; the dispatcher matches the name
// exactly, and each command reads its arguments by key with strict JSON types.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "gate_state.h"
#include "host/host.h"

namespace zarn {

using host::Json;
using host::Outcome;
using host::command_not_found_message;

inline constexpr std::string_view kConsentRequiredMessage = "请先阅读并同意最终用户许可协议";

// Folders the installation may keep its data files in.
struct AppPaths {
  std::optional<std::filesystem::path> resource_dir;  // the installation's resource folder
  std::optional<std::filesystem::path> exe_dir;       // the folder of the running program
  std::optional<std::filesystem::path> data_dir;      // the application's folder in the user's data folder
};

// What every command may use besides its JSON arguments.
struct CommandEnv {
  host::Host& host;
  GateState& gate;
  AppPaths paths;
};

// Thrown by ArgReader; its text is the page's answer.
class ArgumentError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The argument error of a command: names the key and the command.
std::string argument_error(std::string_view command, std::string_view key, const std::string& detail);

// Reads a command's JSON arguments by key, one at a time, with strict types.
class ArgReader {
 public:
  ArgReader(std::string_view command, const Json& args) : command_(command), args_(args) {}

  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint64_t unsigned64(std::string_view key) const;
  const Json& any(std::string_view key) const;  // any value but absence
  bool has(std::string_view key) const;         // present, whatever its value

 private:
  const Json& require(std::string_view key) const;
  [[noreturn]] void fail(std::string_view key, const std::string& detail) const;

  std::string command_;
  const Json& args_;
};

// A command body. It must answer through call.reply exactly once, now or later.
using CommandHandler = std::function<void(CommandEnv& env, host::CommandCall& call)>;

// A body answered inline: its Outcome is the reply; argument errors become the reply.
using InlineCommand = std::function<Outcome(CommandEnv& env, const ArgReader& args)>;
CommandHandler inline_command(InlineCommand body);

class CommandTable {
 public:
  void add(std::string name, CommandHandler handler);
  bool contains(std::string_view name) const;
  // Handled (the reply is taken over) or declined (no such command).
  bool dispatch_command(CommandEnv& env, host::CommandCall& call) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// The host's command handler: dispatches, and answers a declined call itself.
void invoke_handler(const CommandTable& table, CommandEnv& env, host::CommandCall call);

// The commands answered by the dispatcher itself.
void add_inline_commands(CommandTable& table);

}  // namespace zarn
