// The records that cross the bridge, written byte-exactly: compact JSON, members in the
// order below, UTF-8 as is (only quotation mark, backslash and control characters escaped).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary {

struct SystemInfo {
  std::string os;
  std::string arch;
  double disk_free_gb = 0.0;
};

struct ApiValidationResult {
  bool valid = false;
  std::string endpoint;
  std::optional<std::string> username;  // always empty in this system, written as null
  std::string message;
};

// Where a task stands, written as its name ("running", "completed", "error").
enum class TaskStatus { running, completed, error };
std::string_view status_name(TaskStatus status);

struct ProgressUpdate {
  std::string task_id;
  TaskStatus status = TaskStatus::running;
  std::uint8_t progress = 0;
  std::optional<std::string> log;
};

std::string to_json(const SystemInfo& info);
std::string to_json(const ApiValidationResult& result);
std::string to_json(const ProgressUpdate& update);

// A JSON string literal for `text` (quotes included), escaped as above.
std::string json_string(std::string_view text);

// Shortest decimal form that reads back as the same double, with ".0" after a whole number.
std::string json_double(double value);
// What std::to_chars(double) writes (shortest round trip, plain or with exponent),
// without it: Apple's C++ library has that overload only from macOS 13.3.
std::string format_shortest(double value);

}  // namespace tessary
