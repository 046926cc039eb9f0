/*
 * Reports the build's target OS and processor names with the largest free space among the volumes,
 * in GiB. Any error result comes only from code outside this file.
 */
#include "system/system_info.h"

#include <algorithm>

#include "platform/volumes.h"
#include "tessary_config.h"

namespace tessary::system {

double max_free_gib(const std::vector<std::uint64_t>& available_bytes) {
  if (available_bytes.empty()) return 0.0;
  const std::uint64_t largest = *std::max_element(available_bytes.begin(), available_bytes.end());
  // Example: a largest count of 5368709120 bytes gives 5368709120 / 1024 / 1024 / 1024 = 5.0.
  return static_cast<double>(largest) / 1024.0 / 1024.0 / 1024.0;
}

Result<SystemInfo> get_system_info() {
  return SystemInfo{std::string(config::TARGET_OS), std::string(config::TARGET_ARCH),
                    max_free_gib(platform::list_volume_available_bytes())};
}

}  // namespace tessary::system
