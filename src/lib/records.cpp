/*
 * Builds the JSON text of the records sent to the page by hand: strings go through json_string,
 * doubles through json_double, and each to_json builds its object with fixed camelCase keys.
 */
#include "lib/records.h"

#include <charconv>
#include <cmath>

namespace tessary {

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string json_double(double value) {
  if (!std::isfinite(value)) return "null";  // JSON has no NaN or infinity
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  // to_chars gives the shortest round-trip digits: 3.0 prints as "3" and then gets ".0", while 2.5
  // stays "2.5".
  std::string out(buf, ec == std::errc() ? end : buf);
  // to_chars may choose exponent form (1e+20); JSON readers accept it, but a whole
  // number written without exponent or point gets ".0" so it reads as a float.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

std::string to_json(const SystemInfo& info) {
  return "{\"os\":" + json_string(info.os) + ",\"arch\":" + json_string(info.arch) +
         ",\"diskFreeGb\":" + json_double(info.disk_free_gb) + "}";
}

std::string to_json(const ApiValidationResult& r) {
  // A missing username is written as JSON null rather than as an empty string.
  return std::string("{\"valid\":") + (r.valid ? "true" : "false") +
         ",\"endpoint\":" + json_string(r.endpoint) +
         ",\"username\":" + (r.username ? json_string(*r.username) : "null") +
         ",\"message\":" + json_string(r.message) + "}";
}

std::string to_json(const ProgressUpdate& u) {
  // progress is written as decimal digits with std::to_string; a missing log becomes null.
  return "{\"taskId\":" + json_string(u.task_id) + ",\"status\":" + json_string(u.status) +
         ",\"progress\":" + std::to_string(u.progress) +
         ",\"log\":" + (u.log ? json_string(*u.log) : "null") + "}";
}

}  // namespace tessary
