/*
 * Wraps the bridge script as a function called at once with one JSON object holding the window
 * label, token, platform, reply mode and bench flag, giving "(script)({…});".
 */
#include "shell/shell.h"

#include <nlohmann/json.hpp>

namespace tessary::shell {

std::string bridge_injection(std::string_view script, const ShellOptions& options, bool native_replies) {
  const nlohmann::json config = {
      {"label", options.window.label},
      {"token", options.token},
      {"platform", options.platform},
      {"nativeReplies", native_replies},
      {"bench", options.bench},
  };
  std::string out;
  out.reserve(script.size() + 200);
  out += "(";
  out += script;
  out += ")(";
  out += config.dump();
  out += ");";
  return out;
}

}  // namespace tessary::shell
