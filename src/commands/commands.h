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

#include "base/call.h"
#include "base/channel.h"
#include "base/records.h"
#include "base/result.h"
#include "installer/checks.h"
#include "installer/env.h"

namespace tessary {

class ThreadPool;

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

// Runs one known command synchronously on the calling thread and returns its answer.
// (handle() runs this on the pool.) Exposed for tests.
Reply run_command(const AppContext& context, const std::string& name, const nlohmann::json& args,
                  const std::shared_ptr<ChannelSink>& channels);

}  // namespace tessary
