#include "base/records.h"

#include <clocale>
#include <locale.h>
#ifdef __APPLE__
#include <xlocale.h>  // newlocale, uselocale, LC_ALL_MASK
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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

namespace {

// Formats and reads numbers in the "C" locale on this thread, whatever the process locale
// is (snprintf and strtod follow it; a comma would otherwise stand for the point).
class CLocaleScope {
 public:
#ifdef _WIN32
  // Windows has no uselocale: the thread gets a locale of its own for the scope.
  CLocaleScope() : mode_(::_configthreadlocale(_ENABLE_PER_THREAD_LOCALE)) {
    if (const char* current = std::setlocale(LC_NUMERIC, nullptr)) saved_ = current;
    std::setlocale(LC_NUMERIC, "C");
  }
  ~CLocaleScope() {
    if (!saved_.empty()) std::setlocale(LC_NUMERIC, saved_.c_str());
    ::_configthreadlocale(mode_);
  }
#else
  CLocaleScope() : c_(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
    if (c_ != static_cast<locale_t>(0)) old_ = ::uselocale(c_);
  }
  ~CLocaleScope() {
    if (c_ != static_cast<locale_t>(0)) {
      ::uselocale(old_);
      ::freelocale(c_);
    }
  }
#endif
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
#ifdef _WIN32
  int mode_;
  std::string saved_;
#else
  locale_t c_;
  locale_t old_ = static_cast<locale_t>(0);
#endif
};

// A decimal d1.d2d3...dk × 10^exponent with no trailing zero digit (k ≥ 1).
struct Decimal {
  std::string digits;
  int exponent = 0;
};

bool reads_back(const Decimal& d, double value) {
  std::string text = d.digits.substr(0, 1) + "." + d.digits.substr(1) + "e" + std::to_string(d.exponent);
  return std::strtod(text.c_str(), nullptr) == value;
}

void trim(Decimal& d) {
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
}

// The same number of digits, one unit of the last digit up or down (9.9 + 0.1 → 1.0e+1).
Decimal step(Decimal d, int dir) {
  std::string& s = d.digits;
  int i = static_cast<int>(s.size()) - 1;
  if (dir > 0) {
    while (i >= 0 && s[i] == '9') s[i--] = '0';
    if (i < 0) {
      s.insert(s.begin(), '1');
      s.pop_back();
      ++d.exponent;
    } else {
      ++s[i];
    }
  } else {
    while (i >= 0 && s[i] == '0') s[i--] = '9';
    if (i >= 0) --s[i];
    if (s[0] == '0') {  // 1.0 - 0.1 → 9.9e-1
      s.erase(s.begin());
      s.push_back('9');
      --d.exponent;
    }
  }
  trim(d);
  return d;
}

// The fewest significant digits that read back as `value` (> 0, finite); among several of
// that length, the nearest. printf gives the nearest of each length; at a power of two
// the gaps to the neighbouring doubles differ, so its neighbours are tried too.
Decimal shortest(double value) {
  char buf[64];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*e", precision - 1, value);
    Decimal d;
    const char* p = buf;
    for (; *p != 'e'; ++p) {
      if (*p >= '0' && *p <= '9') d.digits.push_back(*p);
    }
    d.exponent = std::atoi(p + 1);
    if (reads_back(d, value)) {
      trim(d);
      return d;
    }
    const Decimal up = step(d, 1), down = step(d, -1);
    const bool up_ok = d.digits.size() == static_cast<std::size_t>(precision) && reads_back(up, value);
    const bool down_ok = d.digits.size() == static_cast<std::size_t>(precision) && reads_back(down, value);
    if (up_ok && down_ok) {
      // Both read back: the nearer one, measured with the wider long double.
      const auto wide = [](const Decimal& x) {
        return std::strtold((x.digits.substr(0, 1) + "." + x.digits.substr(1) + "e" + std::to_string(x.exponent)).c_str(),
                            nullptr);
      };
      const long double v = value;
      return std::abs(wide(up) - v) < std::abs(v - wide(down)) ? up : down;
    }
    if (up_ok) return up;
    if (down_ok) return down;
  }
  std::snprintf(buf, sizeof buf, "%.16e", value);
  Decimal d;
  const char* p = buf;
  for (; *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') d.digits.push_back(*p);
  }
  d.exponent = std::atoi(p + 1);
  trim(d);
  return d;
}

}  // namespace

// The text std::to_chars(double) gives: the shortest digits that read back as the value,
// written plainly or with an exponent, whichever is shorter (plainly on a tie). Apple's
// C++ library has that overload only from macOS 13.3, so it is done here with the C
// library's correctly rounded printf and strtod.
std::string format_shortest(double value) {
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  CLocaleScope c_locale;
  std::string out = std::signbit(value) ? "-" : "";
  const Decimal d = shortest(std::abs(value));
  const int k = static_cast<int>(d.digits.size());
  const int e = d.exponent;
  const int exponent_digits = std::abs(e) >= 100 ? 3 : 2;
  const int scientific_len = (k == 1 ? 1 : k + 1) + 2 + exponent_digits;
  const int plain_len = e >= k - 1 ? e + 1 : e >= 0 ? k + 1 : k + 1 - e;
  if (plain_len <= scientific_len) {
    if (e >= k - 1) {
      // A whole number: printf's exact digits, as std::to_chars writes them.
      char buf[400];
      std::snprintf(buf, sizeof buf, "%.0f", std::abs(value));
      out += buf;
    } else if (e >= 0) {
      out += d.digits.substr(0, static_cast<std::size_t>(e) + 1) + "." + d.digits.substr(static_cast<std::size_t>(e) + 1);
    } else {
      out += "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + d.digits;
    }
  } else {
    out += d.digits.substr(0, 1);
    if (k > 1) out += "." + d.digits.substr(1);
    out += e < 0 ? "e-" : "e+";
    const std::string exp = std::to_string(std::abs(e));
    out += std::string(static_cast<std::size_t>(std::max(0, 2 - static_cast<int>(exp.size()))), '0') + exp;
  }
  return out;
}

std::string json_double(double value) {
  if (!std::isfinite(value)) return "null";  // JSON has no NaN or infinity
  std::string out = format_shortest(value);
  // The shortest form may have an exponent (1e+20); JSON readers accept it, but a whole
  // number written without exponent or point gets ".0" so it reads as a float.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

std::string to_json(const SystemInfo& info) {
  return "{\"os\":" + json_string(info.os) + ",\"arch\":" + json_string(info.arch) +
         ",\"diskFreeGb\":" + json_double(info.disk_free_gb) + "}";
}

std::string to_json(const ApiValidationResult& r) {
  return std::string("{\"valid\":") + (r.valid ? "true" : "false") +
         ",\"endpoint\":" + json_string(r.endpoint) +
         ",\"username\":" + (r.username ? json_string(*r.username) : "null") +
         ",\"message\":" + json_string(r.message) + "}";
}

std::string_view status_name(TaskStatus status) {
  switch (status) {
    case TaskStatus::running: return "running";
    case TaskStatus::completed: return "completed";
    case TaskStatus::error: return "error";
  }
  return "error";
}

std::string to_json(const ProgressUpdate& u) {
  return "{\"taskId\":" + json_string(u.task_id) + ",\"status\":" + json_string(status_name(u.status)) +
         ",\"progress\":" + std::to_string(u.progress) +
         ",\"log\":" + (u.log ? json_string(*u.log) : "null") + "}";
}

}  // namespace tessary
