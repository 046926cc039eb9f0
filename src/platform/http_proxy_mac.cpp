// The system's proxy settings on macOS (Network settings › Proxies), read from the
// dynamic store: the HTTPS or HTTP proxy for the URL's scheme, else a SOCKS proxy, unless
// the host is on the exception list, a simple host name that the settings exclude, or a
// loopback address. Automatic proxy configuration (PAC) is not evaluated.
#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::platform::detail {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string cf_string(CFTypeRef value) {
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return {};
  auto s = static_cast<CFStringRef>(value);
  CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<std::size_t>(size), '\0');
  if (!CFStringGetCString(s, out.data(), size, kCFStringEncodingUTF8)) return {};
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

int cf_int(CFTypeRef value) {
  int n = 0;
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return 0;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &n)) return 0;
  return n;
}

// Lower-case host of an absolute URL ("[...]" kept for IPv6).
std::string host_of(std::string_view url) {
  std::size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  start += 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    return lower(std::string(authority.substr(0, authority.find(']') + 1)));
  }
  return lower(std::string(authority.substr(0, authority.find(':'))));
}

bool is_excepted(const std::string& host, CFDictionaryRef settings) {
  if (host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0) return true;
  if (cf_int(CFDictionaryGetValue(settings, kSCPropNetProxiesExcludeSimpleHostnames)) != 0 &&
      host.find('.') == std::string::npos && host.front() != '[') {
    return true;
  }
  CFTypeRef list = CFDictionaryGetValue(settings, kSCPropNetProxiesExceptionsList);
  if (list == nullptr || CFGetTypeID(list) != CFArrayGetTypeID()) return false;
  auto array = static_cast<CFArrayRef>(list);
  for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
    std::string rule = lower(cf_string(CFArrayGetValueAtIndex(array, i)));
    if (rule.rfind("*.", 0) == 0) rule.erase(0, 1);  // "*.example.com" → ".example.com"
    if (rule.empty()) continue;
    if (rule.front() == '.') {
      if (host == rule.substr(1) ||
          (host.size() > rule.size() && host.compare(host.size() - rule.size(), rule.size(), rule) == 0)) {
        return true;
      }
    } else if (host == rule) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> proxy_entry(CFDictionaryRef settings, CFStringRef enable, CFStringRef host_key,
                                       CFStringRef port_key, const char* scheme) {
  if (cf_int(CFDictionaryGetValue(settings, enable)) == 0) return std::nullopt;
  std::string host = cf_string(CFDictionaryGetValue(settings, host_key));
  if (host.empty()) return std::nullopt;
  std::string proxy = std::string(scheme) + "://" + host;
  if (int port = cf_int(CFDictionaryGetValue(settings, port_key)); port > 0) {
    proxy += ":" + std::to_string(port);
  }
  return proxy;
}

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& url) {
  CFDictionaryRef settings = SCDynamicStoreCopyProxies(nullptr);
  if (settings == nullptr) return std::nullopt;
  std::optional<std::string> proxy;
  const std::string host = host_of(url);
  if (!host.empty() && !is_excepted(host, settings)) {
    const bool https = lower(url.substr(0, 6)) == "https:";
    proxy = https ? proxy_entry(settings, kSCPropNetProxiesHTTPSEnable, kSCPropNetProxiesHTTPSProxy,
                                kSCPropNetProxiesHTTPSPort, "http")
                  : proxy_entry(settings, kSCPropNetProxiesHTTPEnable, kSCPropNetProxiesHTTPProxy,
                                kSCPropNetProxiesHTTPPort, "http");
    if (!proxy) {
      proxy = proxy_entry(settings, kSCPropNetProxiesSOCKSEnable, kSCPropNetProxiesSOCKSProxy,
                          kSCPropNetProxiesSOCKSPort, "socks5h");
    }
  }
  CFRelease(settings);
  return proxy;
}

}  // namespace tessary::platform::detail
