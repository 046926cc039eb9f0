/*
 * Reads the host out of a URL and decides whether a request to it goes direct: loopback first,
 * then simple host names, then each exception rule in order. IPv4 text becomes a 32-bit number, so
 * that range rules compare the host and the network under a mask.
 */
#include "platform/proxy_bypass.h"

#include <cctype>
#include <cstdint>
#include <optional>

#include "base/text.h"

namespace tessary::platform {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A decimal number 0..max without sign or leading zeros ("0" itself is fine).
std::optional<std::uint32_t> decimal(std::string_view s, std::uint32_t max) {
  // At most three digits keeps n at or below 999, so it cannot overflow; leading zeros are
  // refused, so "010" fails.
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n > max) return std::nullopt;
  return n;
}

// Dotted decimal IPv4 with `min_parts` to 4 parts; missing trailing parts are zero.
std::optional<std::uint32_t> ipv4(std::string_view s, int min_parts) {
  std::uint32_t address = 0;
  int parts = 0;
  while (true) {
    const std::size_t dot = s.find('.');
    const std::optional<std::uint32_t> part = decimal(s.substr(0, dot), 255);
    // A fifth part fails here ("1.2.3.4.5"), as does an empty part from "1..2" or a trailing dot.
    if (!part || parts == 4) return std::nullopt;
    address = (address << 8) | *part;
    ++parts;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  if (parts < min_parts) return std::nullopt;
  return address << (8 * (4 - parts));
}

bool in_range(std::uint32_t address, std::string_view range) {
  const std::size_t slash = range.find('/');
  const std::optional<std::uint32_t> network = ipv4(range.substr(0, slash), 1);
  const std::optional<std::uint32_t> bits = decimal(range.substr(slash + 1), 32);
  if (!network || !bits) return false;
  // A shift by 32 is undefined for a 32-bit value, hence the zero case; /16 gives 0xFFFF0000.
  const std::uint32_t mask = *bits == 0 ? 0 : ~std::uint32_t{0} << (32 - *bits);
  return (address & mask) == (*network & mask);
}

}  // namespace

std::string proxy_host_of(std::string_view url) {
  std::size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  start += 3;
  const std::size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  // User information ends at the last '@', so only the text after it is kept.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? std::string() : ascii_lower(authority.substr(0, close + 1));
  }
  return ascii_lower(authority.substr(0, authority.find(':')));
}

bool bypasses_proxy(std::string_view host_text, const ProxyExceptions& exceptions) {
  const std::string host = ascii_lower(trim(host_text));
  if (host.empty()) return false;
  const std::optional<std::uint32_t> address = ipv4(host, 4);
  // Only the full four-part form counts as an address here, so "127.1" is not treated as loopback.
  if (host == "localhost" || host == "[::1]" || (address && (*address >> 24) == 127)) return true;
  if (exceptions.exclude_simple_hostnames && host.find('.') == std::string::npos && host.front() != '[') return true;

  for (const std::string& entry : exceptions.entries) {
    const std::string rule = ascii_lower(trim(entry));
    if (rule.empty()) continue;
    if (rule.find('/') != std::string::npos) {
      if (address && in_range(*address, rule)) return true;
    } else if (rule.starts_with("*.")) {
      // The rule without its '*' is ".example.com"; the host must be longer and end with it, so
      // "a.example.com" matches while "example.com" and ".example.com" do not.
      if (host.size() > rule.size() - 1 && ends_with(host, std::string_view(rule).substr(1))) return true;
    } else if (rule.front() == '.') {
      if (host == std::string_view(rule).substr(1) || ends_with(host, rule)) return true;
    } else if (host == rule) {
      return true;
    }
  }
  return false;
}

}  // namespace tessary::platform
