// An installer environment for tests: the macOS form, folders under a private root, no
// pauses, real programs from PATH, and every GitHub address (API, release downloads, the
// four mirrors) on one loopback server.
#pragma once

#include <filesystem>
#include <string>

#include "installer/env.h"

namespace tessary::test {

// API under <base>/api, downloads under <base>/web, mirrors <base>/m1/ … <base>/m4/.
installer::Env loopback_mac_env(const std::filesystem::path& root, const std::string& base_url);

}  // namespace tessary::test
