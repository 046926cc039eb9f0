// CC Switch: mount the disk image, verify, copy, unquarantine, launch, detach.
#pragma once

#include <filesystem>

#include "installer/env.h"
#include "lib/channel.h"
#include "lib/result.h"

namespace tessary::installer {

Status finalize_ccswitch_install(const Env& env, const std::filesystem::path& image,
                                 Channel& channel);

}  // namespace tessary::installer
