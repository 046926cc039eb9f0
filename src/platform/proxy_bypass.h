// Which requests go around the system proxy on macOS: the rules of the proxy settings'
// exception list ("Bypass proxy settings for these Hosts & Domains") and of "Exclude
// simple hostnames", applied to a URL's host. Portable so that every rule is tested
// everywhere; http_proxy_mac.cpp only reads the settings from the system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessary::platform {

// The lower-case host of an absolute URL, without user information or port; an IPv6
// literal keeps its brackets ("[::1]"). Empty when the text has no "://".
std::string proxy_host_of(std::string_view url);

struct ProxyExceptions {
  std::vector<std::string> entries;       // the exception list, as the settings hold it
  bool exclude_simple_hostnames = false;  // hosts without a dot go direct
};

// True when a request to `host` (as proxy_host_of gives it) goes direct:
//  - loopback always: "localhost", "[::1]" and 127.0.0.0/8;
//  - a host without a dot (not an IPv6 literal) when simple host names are excluded;
//  - an entry equal to the host (letter case and surrounding blanks ignored);
//  - "*.example.com": subdomains of example.com only, not example.com itself;
//  - ".example.com": example.com and its subdomains;
//  - an IPv4 range "a.b.c.d/n", whose address may leave out trailing zero parts
//    ("169.254/16", "10/8"): a host written as four decimal parts (no leading zeros)
//    inside the range. A range never matches a name, and a malformed one matches nothing.
bool bypasses_proxy(std::string_view host, const ProxyExceptions& exceptions);

}  // namespace tessary::platform
