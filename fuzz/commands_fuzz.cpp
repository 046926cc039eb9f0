// Argument reading of the command handler: run_command on any JSON arguments for each of
// the four commands. Every call whose arguments are missing or mistyped must be rejected
// with the text for the first bad argument in table order, as a JSON string, before the
// command body runs. Calls whose arguments are all good are not run (their bodies reach
// the network and the OS), except get_system_info, whose probe is a stand-in here.
// Input: first byte picks the command, the rest is the arguments' JSON text.
#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_util.h"
#include "commands/commands.h"

using namespace tessary;
using nlohmann::json;

namespace {

enum class Kind { string, boolean, channel };
struct Arg {
  const char* key;
  Kind kind;
};
struct Command {
  const char* name;
  std::vector<Arg> args;
};

const std::array<Command, 4> kCommands = {{
    {"get_system_info", {}},
    {"validate_api_key", {{"apiKey", Kind::string}}},
    {"test_connection", {{"endpoint", Kind::string}, {"apiKey", Kind::string}}},
    {"run_installation",
     {{"apiKey", Kind::string},
      {"apiEndpoint", Kind::string},
      {"installCodex", Kind::boolean},
      {"installCcswitch", Kind::boolean},
      {"installPath", Kind::string},
      {"onProgress", Kind::channel}}},
}};

const AppContext& context() {
  static const AppContext ctx = [] {
    AppContext c;
    c.system_info = [] { return Result<SystemInfo>(SystemInfo{"macos", "x86_64", 1.5}); };
    return c;
  }();
  return ctx;
}

// The rejection text expected for the first bad argument, or "" when all are good.
std::string expected_rejection(const Command& cmd, const json& args) {
  const std::string name = cmd.name;
  for (const Arg& a : cmd.args) {
    const std::string prefix = "invalid args `" + std::string(a.key) + "` for command `" + name + "`: ";
    const auto it = args.is_object() ? args.find(a.key) : args.end();
    if (!args.is_object() || it == args.end()) {
      return prefix + "command " + name + " missing required key " + a.key;
    }
    const bool type_ok = a.kind == Kind::boolean ? it->is_boolean() : it->is_string();
    if (!type_ok) return prefix;  // followed by the reader's description of the mismatch
    if (a.kind == Kind::channel) {
      const auto& text = it->get_ref<const std::string&>();
      if (!parse_channel_value(text)) {
        return "invalid channel value `" + text + "`, expected a string in the `__CHANNEL__:ID` format";
      }
    }
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Command& cmd = kCommands[data[0] % kCommands.size()];
  const json args = json::parse(fuzz::as_text(data + 1, size - 1), nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;

  const std::string expected = expected_rejection(cmd, args);
  if (expected.empty() && cmd.name != std::string("get_system_info")) return 0;

  const Reply reply = run_command(context(), cmd.name, args, nullptr);
  const json answer = json::parse(reply.json, nullptr, false);
  FUZZ_CHECK(!answer.is_discarded());
  if (expected.empty()) {
    FUZZ_CHECK(reply.ok);
    FUZZ_CHECK(reply.json == R"({"os":"macos","arch":"x86_64","diskFreeGb":1.5})");
    return 0;
  }
  FUZZ_CHECK(!reply.ok);
  FUZZ_CHECK(answer.is_string());
  const auto& text = answer.get_ref<const std::string&>();
  if (expected.back() == ' ') {
    // Type mismatch: the prefix, then a description that is not empty.
    FUZZ_CHECK(text.size() > expected.size() && text.compare(0, expected.size(), expected) == 0);
  } else {
    FUZZ_CHECK(text == expected);
  }
  return 0;
}
