// The command bridge, backend side: the command table, argument reading and answering.
// Portable: the shell hands every call that is not one of its own operations to
// CommandHandler::handle on the main thread; the command runs on a worker pool that grows
// with the calls under way (a call waiting on the network holds up no other call) and
// answers exactly once through Call::respond, from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "installer/env.h"
#include "lib/channel.h"
#include "lib/checks.h"
#include "lib/records.h"
#include "lib/result.h"

namespace tessary {

class ThreadPool;

struct Reply {
  bool ok = false;
  std::string json;  // the result as JSON text, or the rejection as a JSON string literal
};

struct Call {
  std::string name;
  nlohmann::json args;                   // the arguments object as the page sent it
  std::function<void(Reply)> respond;    // called exactly once, on any thread
  std::shared_ptr<ChannelSink> channels; // where channels named in the arguments deliver
};

// What the command bodies need from the outside, wired once by run() and by tests.
struct AppContext {
  CheckOptions checks;
  installer::Env env;
  std::function<Result<SystemInfo>()> system_info;
};

class CommandHandler {
 public:
  // `idle_workers`: worker threads kept while no call is under way (0: a default).
  explicit CommandHandler(AppContext context, unsigned idle_workers = 0);
  ~CommandHandler();
  CommandHandler(const CommandHandler&) = delete;
  CommandHandler& operator=(const CommandHandler&) = delete;

  // False when the name is none of the commands (exact, case-sensitive match); the
  // shell then rejects with not_found_text(name). True: the command has been started.
  bool handle(Call call);

  static bool is_command(std::string_view name);

 private:
  std::shared_ptr<const AppContext> context_;
  std::unique_ptr<ThreadPool> pool_;
};

// Rejection texts of the bridge.
std::string not_found_text(std::string_view name);        // "Command {name} not found"
std::string not_allowed_text(std::string_view name);      // "Command {name} not allowed by ACL"

// Runs one known command synchronously on the calling thread and returns its answer.
// (handle() runs this on the pool.) Exposed for tests.
Reply run_command(const AppContext& context, const std::string& name, const nlohmann::json& args,
                  const std::shared_ptr<ChannelSink>& channels);

}  // namespace tessary
