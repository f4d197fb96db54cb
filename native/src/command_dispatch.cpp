/*
 * Routes a page call to the handler registered under its name and turns failures into replies.
 * invoke_handler asks the table; a found handler gets the call, and an inline one reads its
 * arguments through ArgReader, whose type errors travel as ArgumentError until inline_command
 * makes them the answer. Other standard exceptions are caught one level up, in dispatch_command. A
 * handler must therefore not throw after it has replied, or the call would be answered twice.
 */
#include "command_dispatch.h"

#include <exception>
#include <stdexcept>

namespace zarn {

namespace {

// How a JSON value is named in a type error: kind and, for scalars, the value.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

// Arguments that are not an object count as lacking the key, while a key holding null is found and
// left to the caller's type check. The reference points into the call's arguments, so it must not
// outlive them.
const Json& ArgReader::require(std::string_view key) const {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) return *it;
  }
  fail(key, "command " + command_ + " missing required key " + std::string(key));
}

std::string argument_error(std::string_view command, std::string_view key, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + detail;
}

void ArgReader::fail(std::string_view key, const std::string& detail) const {
  throw ArgumentError(argument_error(command_, key, detail));
}

std::string ArgReader::text(std::string_view key) const {
  const Json& value = require(key);
  if (!value.is_string()) fail(key, "invalid type: " + describe(value) + ", expected a string");
  return value.get<std::string>();
}

bool ArgReader::boolean(std::string_view key) const {
  const Json& value = require(key);
  if (!value.is_boolean()) fail(key, "invalid type: " + describe(value) + ", expected a boolean");
  return value.get<bool>();
}

// The parser may store a non-negative integer as signed or unsigned, so both are taken. -3 gives
// "invalid value: integer `-3`, expected u64", while 2.0 is a float and gives "invalid type".
std::uint64_t ArgReader::unsigned64(std::string_view key) const {
  const Json& value = require(key);
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    if (value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    fail(key, "invalid value: " + describe(value) + ", expected u64");
  }
  fail(key, "invalid type: " + describe(value) + ", expected u64");
}

const Json& ArgReader::any(std::string_view key) const { return require(key); }

bool ArgReader::has(std::string_view key) const { return args_.is_object() && args_.contains(key); }

CommandHandler inline_command(InlineCommand body) {
  return [body = std::move(body)](CommandEnv& env, host::CommandCall& call) {
    Outcome outcome;
    try {
      outcome = body(env, ArgReader(call.name, call.args));
    } catch (const ArgumentError& error) {
      outcome = Outcome::failure(error.what());
    }
    // Sent outside the try block, so success and argument errors share a single reply.
    call.reply.send(outcome);
  };
}

void CommandTable::add(std::string name, CommandHandler handler) {
  // emplace leaves an existing entry alone, so a second registration cannot replace the first
  // handler; it throws instead.
  if (!handlers_.emplace(std::move(name), std::move(handler)).second) {
    throw std::logic_error("command registered twice");
  }
}

bool CommandTable::contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

bool CommandTable::dispatch_command(CommandEnv& env, host::CommandCall& call) const {
  // Names are matched byte for byte: no trimming, no case folding, no aliases.
  auto it = handlers_.find(std::string_view(call.name));
  // Declined without touching the reply, which leaves the caller to answer.
  if (it == handlers_.end()) return false;
  if (call.unreadable) {
    // Nothing of the command runs on arguments that were not read whole.
    call.reply.send(Outcome::failure(argument_error(call.name, call.unreadable->key, call.unreadable->detail)));
    return true;
  }
  try {
    it->second(env, call);
  } catch (const std::exception& error) {
    // A body that throws still answers once rather than leaving the page waiting.
    call.reply.send(Outcome::failure(error.what()));
  }
  // True even when the command failed, since the call counts as handled and must not get a second
  // answer as unknown.
  return true;
}

void invoke_handler(const CommandTable& table, CommandEnv& env, host::CommandCall call) {
  if (!table.dispatch_command(env, call)) call.reply.send(Outcome::failure(command_not_found_message(call.name)));
}

}  // namespace zarn
