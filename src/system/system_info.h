// The system probe: the build's OS and processor names and the largest free space.
#pragma once

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "base/result.h"

namespace tessary::system {

// Largest of the available byte counts, in units of 1024³ bytes; 0.0 for no volumes.
double max_free_gib(const std::vector<std::uint64_t>& available_bytes);

Result<SystemInfo> get_system_info();

}  // namespace tessary::system
