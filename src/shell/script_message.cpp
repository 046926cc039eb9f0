/*
 * Parses the id of a posted call, builds the script that settles it, and ties each responder to
 * the document that was current when the call arrived. responder_for captures the shared State and
 * the document counter. A reply escapes its answer on whatever thread it runs, then posts the
 * evaluation to the main thread. There the answer is dropped if new_document has advanced the
 * counter in between.
 */
#include "shell/script_message.h"

#include <nlohmann/json.hpp>

#include "shell/outbox.h"

namespace tessary::shell {

std::optional<std::uint64_t> posted_call_id(std::string_view message) {
  constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;
  // Exceptions are off, so malformed text yields a discarded value, which is_object rejects.
  const nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto id = parsed.find("id");
  // Non-negative integers parse as unsigned; negative ones and fractions are refused.
  if (id == parsed.end() || !id->is_number_unsigned()) return std::nullopt;
  const auto value = id->get<std::uint64_t>();
  if (value == 0 || value > kMaxSafeInteger) return std::nullopt;
  return value;
}

std::string answer_script(std::uint64_t id, const Reply& reply) {
  return "window.__TESSARY__._answer(" + std::to_string(id) + "," + js_string((reply.ok ? "1" : "0") + reply.json) +
         ");";
}

ScriptAnswers::ScriptAnswers(Post post, Evaluate evaluate)
    : state_(std::make_shared<State>(State{std::move(post), std::move(evaluate)})) {}

void ScriptAnswers::new_document() { ++state_->document; }

std::optional<Responder> ScriptAnswers::responder_for(std::string_view message) const {
  const auto id = posted_call_id(message);
  if (!id) return std::nullopt;
  return Responder([state = state_, id = *id, document = state_->document](Reply reply) {
    // Escaped on the answering thread; the main thread only evaluates.
    std::string script = answer_script(id, reply);
    state->post([state, document, script = std::move(script)] {
      // Compared on the main thread, where the counter is changed: captured 3 but now 4 means a
      // reload came first, and the answer is dropped.
      if (state->document == document) state->evaluate(script);
    });
  });
}

}  // namespace tessary::shell
