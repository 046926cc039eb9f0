// The message text the page posts to the shell ({"token", "cmd", "args"}), as the router
// parses it: any text is answered exactly once, with a JSON answer, and only a call that
// carries the token reaches the command handler or a window operation.
// Input: the message text.
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_util.h"
#include "commands/commands.h"
#include "shell/router.h"

using namespace tessary;
using nlohmann::json;

namespace {

constexpr const char* kToken = "t0k3n";

class NoWindow final : public shell::WindowControl {
 public:
  Status minimize() override { ++calls; return {}; }
  Status close() override { ++calls; return {}; }
  Status start_dragging() override { ++calls; return {}; }
  Status toggle_maximize() override { ++calls; return {}; }
  Status set_focus() override { ++calls; return {}; }
  bool is_maximized() override { return false; }
  int calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NoWindow window;
  int started = 0;
  // The real name match of the command handler; the command itself is not run.
  auto commands = [&](Call call) {
    if (!CommandHandler::is_command(call.name)) return false;
    ++started;
    call.respond(Reply{true, "true"});
    return true;
  };
  shell::RouterOptions options;
  options.token = kToken;
  options.window.title = "Tessary 安装程序";
  shell::Router router(window, commands, nullptr, options);

  int answers = 0;
  std::string last;
  router.receive(fuzz::as_text(data, size), [&](Reply r) {
    ++answers;
    last = r.json;
  });
  FUZZ_CHECK(answers == 1);
  FUZZ_CHECK(!json::parse(last, nullptr, false).is_discarded());

  // Without the token nothing is started.
  const json parsed = json::parse(fuzz::as_text(data, size), nullptr, false);
  const bool has_token = parsed.is_object() && parsed.contains("token") && parsed["token"] == kToken;
  if (!has_token) FUZZ_CHECK(started == 0 && window.calls == 0);
  return 0;
}
