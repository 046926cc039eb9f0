// Which CC Switch may receive the import links on macOS. Any application on the disk can
// declare the ccswitch:// scheme, and the links carry the API key, so on macOS they go to
// one bundle by path (`open -a <bundle> <link>`), never to whatever claims the scheme:
// the bundle this run installed and verified at its destination, else "CC Switch.app" in
// the system or the user's Applications folder once it passes the same signature check.
#pragma once

#include <string>

#include "installer/env.h"
#include "base/result.h"

namespace tessary::installer {

// codesign's verdict on `bundle` against ccswitch_code_requirement: nothing when it
// passes; otherwise the reason (codesign's own text, or why it could not run or finish).
Status verify_ccswitch_signature(const Env& env, const std::string& bundle);

// Called by the installation once the copy at `bundle` has passed verification there;
// forgotten when a run starts.
void remember_installed_ccswitch(const std::string& bundle);
void forget_installed_ccswitch();

// The bundle the links go to (see above). An error, with a text for the user, when no
// verified CC Switch is there.
Result<std::string> verified_ccswitch_bundle(const Env& env);

}  // namespace tessary::installer
