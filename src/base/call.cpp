/*
 * Builds the bridge's answers: a fulfilment carries its JSON text unchanged, a rejection becomes a
 * JSON string literal, and two texts name a command.
 */
#include "base/call.h"

#include "base/records.h"

namespace tessary {

Reply fulfil(std::string json_text) { return Reply{true, std::move(json_text)}; }

Reply reject(std::string_view text) { return Reply{false, json_string(text)}; }

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

}  // namespace tessary
