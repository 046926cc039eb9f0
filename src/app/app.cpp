/*
 * Runs the application: builds a command handler from the product's check options, environment and
 * system-info probe, then creates the shell window with the embedded front-end, the bridge script
 * and a fresh token. A Router passes each page message to the handler or to window operations. An
 * Outbox gathers channel messages from any thread into one script run on the window's loop. When
 * the loop ends, the outbox is closed, child processes are ended and the process exits with the
 * loop's status.
 */
#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "installer/env.h"
#include "commands/commands.h"
#include "installer/checks.h"
#include "platform/process.h"
#include "shell/outbox.h"
#include "shell/router.h"
#include "shell/shell.h"
#include "system/system_info.h"
#include "tessary_config.h"

namespace tessary {
namespace {

// Flushes every stream itself because _Exit skips the flushing and cleanup that a normal exit
// does.
[[noreturn]] void fatal(const std::string& what) {
  std::fprintf(stderr, "running the application failed: %s\n", what.c_str());
  std::fflush(nullptr);
  std::_Exit(1);
}

// Four 32-bit draws, each written as 8 hex digits, give a 32-character token, for example
// "0000002a" followed by three more parts.
std::string random_token() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
    token += part;
  }
  return token;
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

}  // namespace

void run(int argc, char** argv) {
  AppContext context{product_check_options(), installer::product_env(), [] { return system::get_system_info(); }};
  CommandHandler handler(std::move(context));

  shell::ShellOptions options;
  options.window.label = "main";
  options.window.title = std::string(config::WINDOW_TITLE);
  options.assets = shell::embedded_assets();
  options.bridge_script = shell::bridge_script();
  options.token = random_token();
#if defined(__APPLE__)
  options.platform = "macos";
#elif defined(_WIN32)
  options.platform = "windows";
#else
  options.platform = "linux";
#endif
  const char* bench = std::getenv("TESSARY_BENCH");
  options.bench = bench != nullptr && std::strcmp(bench, "1") == 0;
  options.automation = has_flag(argc, argv, "--automation");
  options.argc = &argc;
  options.argv = &argv;

  // Copied out before options is moved into create_shell, which leaves options unusable.
  const shell::RouterOptions routing{options.window, options.token, options.bench};

  auto created = shell::create_shell(std::move(options));
  if (!created.ok()) fatal(created.error().message);
  shell::Shell& window = *created.value();

  // Channel messages queued on any thread reach the page in one script per loop iteration.
  std::shared_ptr<shell::Outbox> outbox;
  // Captures outbox by reference so the callback reads the shared pointer at call time, after this
  // assignment has filled it.
  outbox = std::make_shared<shell::Outbox>([&window, &outbox] {
    window.post([&window, &outbox] {
      std::string script = outbox->take_script();
      if (!script.empty()) window.evaluate(std::move(script));
    });
  });

  shell::Router router(window, [&handler](Call call) { return handler.handle(std::move(call)); }, outbox, routing);
  const Status opened =
      window.open([&router](std::string_view message, shell::Responder respond) { router.receive(message, std::move(respond)); });
  if (!opened.ok()) fatal(opened.error().message);

  const int status = window.run();
  // Closed once the loop has ended, before child processes are ended.
  outbox->close();
  // Programs a command started end with the window, and so does whatever they started.
  platform::end_child_processes(true);
  // Commands still running on worker threads are abandoned with the process.
  std::fflush(nullptr);
  // _Exit runs no destructors, so the handler, router and outbox are never torn down under
  // commands that are still running.
  std::_Exit(status);
}

}  // namespace tessary
