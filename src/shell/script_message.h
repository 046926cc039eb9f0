// Calls of the page through a script message handler that cannot reply (WebKit on macOS
// before 11): the bridge adds a numeric "id" to each call, and the shell answers by
// evaluating __TESSARY__._answer(id, text) in the page. Portable, so it is tested
// everywhere; the Cocoa backend only hands it the message text and its two primitives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/call.h"
#include "shell/shell.h"

namespace tessary::shell {

// The "id" of a posted call: a positive integer that a script number holds exactly
// (at most 2^53 - 1). Nullopt for anything else, a message that is no JSON object included.
std::optional<std::uint64_t> posted_call_id(std::string_view message);

// The script that settles call `id` in the page: "1" + result or "0" + rejection, passed
// as a string literal, so quotes, backslashes and line separators in the answer cannot
// change the script.
std::string answer_script(std::uint64_t id, const Reply& reply);

// Hands out the responders for posted calls. An answer is evaluated on the main thread,
// and only into the document that asked: after a reload the page numbers its calls from 1
// again, so a late answer to an earlier document would settle the wrong call.
class ScriptAnswers {
 public:
  using Post = std::function<void(std::function<void()>)>;  // runs a task on the main thread, any thread
  using Evaluate = std::function<void(std::string)>;        // runs a script in the page, main thread

  ScriptAnswers(Post post, Evaluate evaluate);

  // Main thread: the window committed a new document.
  void new_document();

  // Main thread: the responder for a posted call, or nullopt when it carries no usable id
  // (such a call can never be answered, so it must not be started either).
  std::optional<Responder> responder_for(std::string_view message) const;

 private:
  struct State {
    Post post;
    Evaluate evaluate;
    std::uint64_t document = 0;  // main thread only
  };
  std::shared_ptr<State> state_;
};

}  // namespace tessary::shell
