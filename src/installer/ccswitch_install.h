// CC Switch: mount the disk image, verify, copy, unquarantine, launch, detach.
#pragma once

#include <string>
#include <string_view>

#include "installer/env.h"
#include "lib/channel.h"
#include "lib/result.h"

namespace tessary::installer {

// Installs the application bundle of the disk image `image` into `env.applications`
// (or the user's own Applications folder when that copy fails) and launches it. The
// bundle must carry a Developer ID signature (of `env.codesign_team_id` when set)
// before anything is copied.
Status finalize_ccswitch_install(const Env& env, const std::string& image, Channel& channel);

// The code requirement the bundle is verified against.
std::string ccswitch_code_requirement(std::string_view team_id);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tessary::installer
