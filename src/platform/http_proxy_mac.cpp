// The system's proxy settings on macOS (Network settings › Proxies), read from the
// dynamic store: the HTTPS or HTTP proxy for the URL's scheme, else a SOCKS proxy, unless
// the host goes direct by the exception rules (bypasses_proxy in proxy_bypass.h).
// Automatic proxy configuration (PAC) is not evaluated.
#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "platform/proxy_bypass.h"

namespace tessary::platform::detail {
namespace {

// Returns an empty string for a null value, a value that is not a CFString, or a failed
// conversion. Callers therefore treat a missing host and an empty host the same way. The buffer is
// sized to the worst-case UTF-8 byte count plus one for the terminator.
std::string cf_string(CFTypeRef value) {
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return {};
  auto s = static_cast<CFStringRef>(value);
  CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<std::size_t>(size), '\0');
  if (!CFStringGetCString(s, out.data(), size, kCFStringEncodingUTF8)) return {};
  // The buffer is usually larger than the text, so it is cut back to the first NUL that
  // CFStringGetCString wrote.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// Returns 0 for a missing value, a value that is not a number, or a failed conversion. So an
// absent enable flag reads as off, and an absent port reads as no port.
int cf_int(CFTypeRef value) {
  int n = 0;
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return 0;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &n)) return 0;
  return n;
}

// The settings' exception rules; matching them is portable code (proxy_bypass.h).
ProxyExceptions exceptions_of(CFDictionaryRef settings) {
  ProxyExceptions out;
  out.exclude_simple_hostnames = cf_int(CFDictionaryGetValue(settings, kSCPropNetProxiesExcludeSimpleHostnames)) != 0;
  CFTypeRef list = CFDictionaryGetValue(settings, kSCPropNetProxiesExceptionsList);
  if (list == nullptr || CFGetTypeID(list) != CFArrayGetTypeID()) return out;
  auto array = static_cast<CFArrayRef>(list);
  // An entry that is not a string is kept as an empty string rather than dropped.
  for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) out.entries.push_back(cf_string(CFArrayGetValueAtIndex(array, i)));
  return out;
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
  // The copied dictionary is owned here, and every path after this check reaches the single
  // CFRelease below.
  CFDictionaryRef settings = SCDynamicStoreCopyProxies(nullptr);
  if (settings == nullptr) return std::nullopt;
  std::optional<std::string> proxy;
  const std::string host = proxy_host_of(url);
  // An empty host, or a host matched by the exception rules, leaves the result empty, which means
  // a direct connection.
  if (!host.empty() && !bypasses_proxy(host, exceptions_of(settings))) {
    const bool https = ascii_lower(url.substr(0, 6)) == "https:";
    proxy = https ? proxy_entry(settings, kSCPropNetProxiesHTTPSEnable, kSCPropNetProxiesHTTPSProxy,
                                kSCPropNetProxiesHTTPSPort, "http")
                  : proxy_entry(settings, kSCPropNetProxiesHTTPEnable, kSCPropNetProxiesHTTPProxy,
                                kSCPropNetProxiesHTTPPort, "http");
    // SOCKS is used only when the entry for the scheme is switched off or has no host.
    if (!proxy) {
      proxy = proxy_entry(settings, kSCPropNetProxiesSOCKSEnable, kSCPropNetProxiesSOCKSProxy,
                          kSCPropNetProxiesSOCKSPort, "socks5h");
    }
  }
  CFRelease(settings);
  return proxy;
}

}  // namespace tessary::platform::detail
