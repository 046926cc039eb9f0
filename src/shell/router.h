// Routes each call the page posts: the shell's own operations are carried out here (or
// refused), everything else goes to the command handler. Portable; runs on the main
// thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/call.h"
#include "base/channel.h"
#include "shell/shell.h"

namespace tessary::shell {

struct RouterOptions {
  WindowSettings window;  // the window's label, title and look, as the shell was given them
  std::string token;      // the injected script's secret; calls without it are refused
  bool bench = false;
};

class Router {
 public:
  // `commands` starts a backend command and returns false for an unknown name.
  Router(WindowControl& window, std::function<bool(Call)> commands, std::shared_ptr<ChannelSink> channels,
         RouterOptions options);

  // One call as posted by the page: {"token": "...", "cmd": name, "args": {...}}, the
  // token leading (see admissible_message). Anything else is refused with "invalid call".
  void receive(std::string_view message, Responder respond);

 private:
  void shell_operation(const std::string& name, const nlohmann::json& args, Responder respond);

  WindowControl& window_;
  std::function<bool(Call)> commands_;
  std::shared_ptr<ChannelSink> channels_;
  RouterOptions options_;
};

// The largest message taken from the page. A real call is a few kilobytes at most (an API
// key, an endpoint, a folder path); a longer one is refused before anything reads it.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 1024 * 1024;

// Checked before any parsing, in time independent of the message's content beyond its
// start: the message is at most MAX_MESSAGE_BYTES long and begins with {"token":"<token>",
// exactly as the bridge script writes it. Every backend applies this before building
// anything from a message.
bool admissible_message(std::string_view message, std::string_view token);

// The message with every lone UTF-16 surrogate escape in its strings (a \uD800-\uDFFF
// escape that is not half of a pair) replaced by \uFFFD, so that the JSON reader takes
// it as U+FFFD instead of refusing the whole call. Nothing when there is none.
std::optional<std::string> replace_lone_surrogates(std::string_view message);

}  // namespace tessary::shell
