// Routes each call the page posts: the shell's own operations are carried out here (or
// refused), everything else goes to the command handler. Portable; runs on the main
// thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/channel.h"
#include "lib/commands.h"
#include "shell/shell.h"

namespace tessary::shell {

struct RouterOptions {
  std::string token;     // the injected script's secret; calls without it are refused
  std::string label = "main";
  std::string title;
  bool resizable = false;
  bool decorated = false;
  bool bench = false;
};

class Router {
 public:
  // `commands` starts a backend command and returns false for an unknown name.
  Router(WindowControl& window, std::function<bool(Call)> commands, std::shared_ptr<ChannelSink> channels,
         RouterOptions options);

  // One call as posted by the page: {"cmd": name, "args": {...}, "token": "..."}.
  void receive(std::string_view message, Responder respond);

 private:
  void shell_operation(const std::string& name, const nlohmann::json& args, Responder respond);

  WindowControl& window_;
  std::function<bool(Call)> commands_;
  std::shared_ptr<ChannelSink> channels_;
  RouterOptions options_;
};

// Rejection of a call: the text as a JSON string.
Reply reject(std::string_view text);

}  // namespace tessary::shell
