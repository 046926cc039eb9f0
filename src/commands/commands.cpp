/*
 * Maps the page's command names to bodies that read their JSON arguments, call the checks or the
 * installer, and turn the outcome into a fulfilled or rejected Reply. CommandHandler::handle
 * filters out unknown names on the calling thread and posts run_command to the pool. run_command
 * finds the table entry, builds an ArgReader over the arguments and hands it to the body. A
 * failure's message goes to the page, while its cause is only written to standard error with the
 * API key masked. An exception below a body becomes a generic rejection, so each posted call still
 * reaches respond.
 */
#include "commands/commands.h"

#include <array>
#include <cstdio>
#include <optional>
#include <thread>

#include "installer/deeplink.h"
#include "installer/run.h"
#include "base/thread_pool.h"

namespace tessary {
namespace {

using nlohmann::json;

// The JSON reader's name for what it found, for type-mismatch texts.
std::string_view type_name(const json& v) {
  // Both integer kinds read as "integer"; any other kind the reader has, such as binary or
  // discarded, falls to "value".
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
  // Holds references to the command name and the arguments, so the reader must not outlive either;
  // run_command keeps both alive for the body's whole run.
  ArgReader(std::string_view command, const json& args) : command_(command), args_(args) {}

  std::optional<std::string> string(std::string_view key) {
    const json* v = find(key);
    if (v == nullptr) return std::nullopt;
    // mismatch returns nothing, so the comma operator records the text first and then yields
    // nullopt; the caller sees a failed read with error() set.
    if (!v->is_string()) return mismatch(key, *v, "a string"), std::nullopt;
    return v->get<std::string>();
  }

  std::optional<bool> boolean(std::string_view key) {
    const json* v = find(key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_boolean()) return mismatch(key, *v, "a boolean"), std::nullopt;
    return v->get<bool>();
  }

  std::optional<std::uint64_t> channel(std::string_view key) {
    const json* v = find(key);
    if (v == nullptr) return std::nullopt;
    // The channel arrives as a string whose form parse_channel_value checks; an unparsable value
    // gets its own text that quotes the value.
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
  const json* find(std::string_view key) {
    // A non-object argument value, such as null or an array, is reported as a missing key, the
    // same as an absent one.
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

// Field diagnostics: a failure's cause (never shown to the customer) goes to standard
// error beside the message, with the key, plain or percent-encoded, masked.
void log_cause(std::string_view command, const Error& error, std::string_view api_key) {
  if (error.cause.empty()) return;
  std::string line = "command " + std::string(command) + " failed: " + error.message + " (" + error.cause + ")";
  if (!api_key.empty()) {
    // Both the raw key and its percent-encoded form are masked, since a cause may quote an address
    // holding the encoded key. For example, with key "abc" a cause ending "key=abc" is logged as
    // "key=***".
    for (const std::string& form : {std::string(api_key), installer::pct(api_key)}) {
      for (std::size_t at = line.find(form); at != std::string::npos; at = line.find(form, at)) {
        line.replace(at, form.size(), "***");
      }
    }
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// Only error.message reaches the page; the cause stays in the log.
Reply refused(std::string_view command, const Error& error, std::string_view api_key = {}) {
  log_cause(command, error, api_key);
  return reject(error.message);
}

using Channels = std::shared_ptr<ChannelSink>;

Reply get_system_info(const AppContext& ctx, ArgReader&, const Channels&) {
  auto info = ctx.system_info();
  if (!info) return refused("get_system_info", info.error());
  return fulfil(to_json(*info));
}

Reply validate_api_key_command(const AppContext& ctx, ArgReader& in, const Channels&) {
  auto key = in.string("apiKey");
  // A read failure is rejected directly and writes no log line, because the text is the reader's
  // own.
  if (!key) return reject(in.error());
  auto result = validate_api_key(ctx.checks, *key);
  // The key just read is passed so that log_cause can mask it.
  if (!result) return refused("validate_api_key", result.error(), *key);
  return fulfil(to_json(*result));
}

Reply test_connection_command(const AppContext& ctx, ArgReader& in, const Channels&) {
  auto endpoint = in.string("endpoint");
  if (!endpoint) return reject(in.error());
  auto key = in.string("apiKey");
  if (!key) return reject(in.error());
  auto result = test_connection(ctx.checks, *endpoint, *key);
  if (!result) return refused("test_connection", result.error(), *key);
  // The boolean verdict is fulfilled as the JSON text "true" or "false".
  return fulfil(*result ? "true" : "false");
}

// Every argument is read and checked before any is moved into inputs, so a rejection leaves
// nothing half set up. The order of the reads decides which missing key is named first.
Reply run_installation_command(const AppContext& ctx, ArgReader& in, const Channels& channels) {
  installer::RunInputs inputs;
  auto key = in.string("apiKey");
  if (!key) return reject(in.error());
  auto endpoint = in.string("apiEndpoint");
  if (!endpoint) return reject(in.error());
  auto codex = in.boolean("installCodex");
  if (!codex) return reject(in.error());
  auto ccswitch = in.boolean("installCcswitch");
  if (!ccswitch) return reject(in.error());
  auto path = in.string("installPath");
  if (!path) return reject(in.error());
  auto channel_id = in.channel("onProgress");
  if (!channel_id) return reject(in.error());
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
  // inputs.api_key now holds the key moved out of `key`, so the log is masked with it.
  if (!status) return refused("run_installation", status.error(), inputs.api_key);
  return fulfil("true");
}

// The commands of the page, by exact (case-sensitive) name. Each body reads its arguments
// in the order the page's contract lists them.
struct Command {
  std::string_view name;
  Reply (*body)(const AppContext&, ArgReader&, const Channels&);
};
// Table order only decides the lookup order; the names are distinct, so every order finds the same
// entry.
constexpr std::array<Command, 4> kCommands = {{
    {"get_system_info", &get_system_info},
    {"validate_api_key", &validate_api_key_command},
    {"test_connection", &test_connection_command},
    {"run_installation", &run_installation_command},
}};

// Linear exact comparison over the four entries, so "Get_System_Info" finds nothing.
const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

bool CommandHandler::is_command(std::string_view name) { return find_command(name) != nullptr; }

Reply run_command(const AppContext& ctx, const std::string& name, const json& args, const Channels& channels) {
  const Command* command = find_command(name);
  // Reached only when run_command is called directly, as tests may do; handle has already filtered
  // out unknown names.
  if (command == nullptr) return reject(not_found_text(name));
  ArgReader in(name, args);
  return command->body(ctx, in, channels);
}

CommandHandler::CommandHandler(AppContext context, unsigned idle_workers)
    : context_(std::make_shared<const AppContext>(std::move(context))) {
  // hardware_concurrency may report 0 when the count is unknown, so max keeps at least two
  // workers; an eight-thread machine gets 8.
  if (idle_workers == 0) idle_workers = std::max(2u, std::thread::hardware_concurrency());
  pool_ = std::make_unique<ThreadPool>(idle_workers);
}

CommandHandler::~CommandHandler() = default;

bool CommandHandler::handle(Call call) {
  if (!is_command(call.name)) return false;
  // The task captures its own shared_ptr to the context and moves the call in, so the lambda owns
  // everything it uses while it runs on a worker.
  pool_->post([ctx = context_, call = std::move(call)]() mutable {
    Reply reply;
    try {
      reply = run_command(*ctx, call.name, call.args, call.channels);
    } catch (const std::exception&) {
      // A body must answer even when something below it throws (e.g. allocation).
      reply = reject("内部错误");
    }
    // respond is reached on both the normal path and the exception path, so each posted call is
    // answered once.
    call.respond(std::move(reply));
  });
  return true;
}

}  // namespace tessary
