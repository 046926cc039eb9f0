// One call of the page and its answer, as they pass between the shell and the command
// handler. Only the bridge's wire forms live here: nothing of the shell or the installer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/channel.h"

namespace tessary {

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

// A fulfilled answer carrying `json_text`, and a rejection carrying `text` (written as a
// JSON string): the only two ways an answer is made.
Reply fulfil(std::string json_text);
Reply reject(std::string_view text);

// Rejection texts of the bridge.
std::string not_found_text(std::string_view name);    // "Command {name} not found"
std::string not_allowed_text(std::string_view name);  // "Command {name} not allowed by ACL"

}  // namespace tessary
