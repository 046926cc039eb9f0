// The mounted, local, user-visible volumes and their available space.
#pragma once

#include <cstdint>
#include <vector>

namespace tessary::platform {

// A fresh listing on every call; a volume whose figures cannot be read is left out,
// one without an available-space figure counts with 0.
std::vector<std::uint64_t> list_volume_available_bytes();

}  // namespace tessary::platform
