/*
 * Reads the macOS product version from the kern.osproductversion sysctl. When that fails or is
 * empty, it reads the ProductVersion string of SystemVersion.plist, taking about one megabyte of
 * the file at most.
 */
#include "platform/os_version.h"

#include <sys/sysctl.h>

#include <cstdio>
#include <cstring>

#include "base/plist.h"

namespace tessary::platform {

std::optional<std::string> macos_product_version() {
  char buf[64] = {};
  std::size_t size = sizeof buf;
  // A size above 1 means more than the terminator came back.
  if (::sysctlbyname("kern.osproductversion", buf, &size, nullptr, 0) == 0 && size > 1) {
    return std::string(buf, ::strnlen(buf, sizeof buf));
  }
  // Before 10.13.4 the kernel does not carry the product version.
  std::FILE* f = std::fopen("/System/Library/CoreServices/SystemVersion.plist", "rb");
  if (!f) return std::nullopt;
  std::string data;
  char chunk[4096];
  std::size_t n = 0;
  // Reading stops once a megabyte is held, so data can exceed it by at most one chunk.
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && data.size() < (1u << 20)) {
    data.append(chunk, n);
  }
  std::fclose(f);
  return plist::top_level_string(data, "ProductVersion");
}

}  // namespace tessary::platform
