/*
 * Routes a bridge call by name to its command body and turns the outcome into a Reply. handle()
 * checks the name against the command table on the caller's thread, then posts run_command to the
 * thread pool. run_command reads each command's arguments from the JSON object in a fixed order.
 * The posted job answers once, whether the body returns or throws.
 */
#include "lib/commands.h"

#include <array>
#include <optional>
#include <thread>

#include "installer/run.h"
#include "lib/thread_pool.h"

namespace tessary {
namespace {

using nlohmann::json;

// is_command accepts exactly these names, so handle() only posts calls that run_command has a
// branch for; a name added here without a branch in run_command is answered with the not-found
// text.
constexpr std::array<std::string_view, 4> kCommands = {
    "get_system_info", "validate_api_key", "test_connection", "run_installation"};

// The JSON reader's name for what it found, for type-mismatch texts.
std::string_view type_name(const json& v) {
  // Signed and unsigned integers both read as "integer"; any other value type falls back to
  // "value".
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::string: return "string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "floating point number";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return "value";
  }
}

// Reads the arguments of one command in table order. The first missing or mistyped key
// stops the reading with the bridge's rejection text.
class ArgReader {
 public:
  ArgReader(std::string_view command, const json& args) : command_(command), args_(args) {}

  // On a missing or non-string value this returns nothing and leaves the reason in error_, so the
  // caller rejects with error() right after.
  std::optional<std::string> string(std::string_view key) {
    const json* v = find(key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) return mismatch(key, *v, "a string"), std::nullopt;
    return v->get<std::string>();
  }

  std::optional<bool> boolean(std::string_view key) {
    const json* v = find(key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_boolean()) return mismatch(key, *v, "a boolean"), std::nullopt;
    return v->get<bool>();
  }

  // Two failures are told apart: a non-string value gets the type-mismatch text, while a string
  // that parse_channel_value refuses gets its own text quoting the value.
  std::optional<std::uint64_t> channel(std::string_view key) {
    const json* v = find(key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) return mismatch(key, *v, "a string in the `__CHANNEL__:ID` format"), std::nullopt;
    const auto& text = v->get_ref<const std::string&>();
    auto id = parse_channel_value(text);
    if (!id) {
      error_ = "invalid channel value `" + text + "`, expected a string in the `__CHANNEL__:ID` format";
    }
    return id;
  }

  // The rejection text once a read has failed.
  const std::string& error() const { return error_; }

 private:
  // Arguments that are not an object, such as null or an array, give the same missing-key text as
  // an object without the key.
  const json* find(std::string_view key) {
    if (args_.is_object()) {
      auto it = args_.find(key);
      if (it != args_.end()) return &*it;
    }
    error_ = prefix(key) + "command " + std::string(command_) + " missing required key " + std::string(key);
    return nullptr;
  }

  void mismatch(std::string_view key, const json& found, std::string_view expected) {
    error_ = prefix(key) + "invalid type: " + std::string(type_name(found)) + ", expected " +
             std::string(expected);
  }

  std::string prefix(std::string_view key) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: ";
  }

  std::string_view command_;
  const json& args_;
  std::string error_;
};

Reply fulfilled(std::string json_text) { return Reply{true, std::move(json_text)}; }
Reply rejected(std::string_view message) { return Reply{false, json_string(message)}; }

// Collapses a Result: an error becomes a rejection carrying its message, and a value becomes
// fulfilled JSON text from to_json_text.
template <typename T, typename ToJson>
Reply answer(const Result<T>& result, ToJson to_json_text) {
  if (!result) return rejected(result.error().message);
  return fulfilled(to_json_text(result.value()));
}

}  // namespace

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

bool CommandHandler::is_command(std::string_view name) {
  for (auto c : kCommands) {
    if (c == name) return true;
  }
  return false;
}

// Each branch reads its keys one at a time and stops at the first failure, so only the first bad
// key in reading order is reported; for example, run_installation with no apiKey and a numeric
// installPath rejects on apiKey.
Reply run_command(const AppContext& ctx, const std::string& name, const json& args,
                  const std::shared_ptr<ChannelSink>& channels) {
  ArgReader in(name, args);
  if (name == "get_system_info") {
    return answer(ctx.system_info(), [](const SystemInfo& i) { return to_json(i); });
  }
  if (name == "validate_api_key") {
    auto key = in.string("apiKey");
    if (!key) return rejected(in.error());
    return answer(validate_api_key(ctx.checks, *key),
                  [](const ApiValidationResult& r) { return to_json(r); });
  }
  if (name == "test_connection") {
    auto endpoint = in.string("endpoint");
    if (!endpoint) return rejected(in.error());
    auto key = in.string("apiKey");
    if (!key) return rejected(in.error());
    return answer(test_connection(ctx.checks, *endpoint, *key),
                  [](bool ok) { return std::string(ok ? "true" : "false"); });
  }
  if (name == "run_installation") {
    installer::RunInputs inputs;
    auto key = in.string("apiKey");
    if (!key) return rejected(in.error());
    auto endpoint = in.string("apiEndpoint");
    if (!endpoint) return rejected(in.error());
    auto codex = in.boolean("installCodex");
    if (!codex) return rejected(in.error());
    auto ccswitch = in.boolean("installCcswitch");
    if (!ccswitch) return rejected(in.error());
    auto path = in.string("installPath");
    if (!path) return rejected(in.error());
    // onProgress is read last, so a bad channel value is reported only after every other argument
    // has passed.
    auto channel_id = in.channel("onProgress");
    if (!channel_id) return rejected(in.error());
    inputs.api_key = std::move(*key);
    inputs.api_endpoint = std::move(*endpoint);
    inputs.install_codex = *codex;
    inputs.install_ccswitch = *ccswitch;
    inputs.install_path = std::move(*path);

    Status status;
    {
      // The channel is let go (end marker) when the run is over, before the answer.
      SinkChannel channel(channels, *channel_id);
      status = installer::run_installation(ctx.env, inputs, channel);
    }
    if (!status) return rejected(status.error().message);
    return fulfilled("true");
  }
  // Reached only when run_command is called directly with a name outside the table; handle()
  // filters such names first.
  return rejected(not_found_text(name));
}

CommandHandler::CommandHandler(AppContext context, unsigned idle_workers)
    : context_(std::make_shared<const AppContext>(std::move(context))) {
  // hardware_concurrency() may return 0, so the floor of 2 also covers that case.
  if (idle_workers == 0) idle_workers = std::max(2u, std::thread::hardware_concurrency());
  pool_ = std::make_unique<ThreadPool>(idle_workers);
}

CommandHandler::~CommandHandler() = default;

bool CommandHandler::handle(Call call) {
  if (!is_command(call.name)) return false;
  // The job captures the shared context pointer, which keeps the context alive while jobs run, and
  // it owns the moved call with its respond callback.
  pool_->post([ctx = context_, call = std::move(call)]() mutable {
    Reply reply;
    try {
      reply = run_command(*ctx, call.name, call.args, call.channels);
    } catch (const std::exception&) {
      // A body must answer even when something below it throws (e.g. allocation).
      reply = rejected("内部错误");
    }
    // respond runs outside the try, once per call, with either the body's reply or the
    // internal-error rejection.
    call.respond(std::move(reply));
  });
  return true;
}

}  // namespace tessary
