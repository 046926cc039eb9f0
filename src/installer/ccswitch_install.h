// CC Switch: mount the disk image, verify, copy, unquarantine, launch, detach.
#pragma once

#include <string>
#include <string_view>

#include "installer/env.h"
#include "base/channel.h"
#include "base/result.h"

namespace tessary::installer {

// Installs the application bundle of the disk image `image` into `env.applications`
// (or the user's own Applications folder when that copy fails) and launches it. The
// bundle must pass ccswitch_code_requirement before anything is copied, and its copy
// again at the destination before it is freed from quarantine, launched and remembered
// for the import links (ccswitch_bundle.h). An earlier copy that cannot be removed
// ends the step: nothing is copied over half of one.
Status finalize_ccswitch_install(const Env& env, const std::string& image, Channel& channel);

// The code requirement the bundle is verified against: its identifier, Apple's Developer
// ID chain, and the team when one is set.
std::string ccswitch_code_requirement(std::string_view bundle_id, std::string_view team_id);

}  // namespace tessary::installer
