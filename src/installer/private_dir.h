// The installer's own working folders under the system's temporary folder (the run folder
// and the disk-image mount point). Their names are fixed, so another local user could make
// them first; only a private folder of this user is ever worked in.
#pragma once

#include <string>

#include "base/result.h"

namespace tessary::installer {

// `path` made (mode 0700) or accepted as it is when it is a real folder of this user that
// nobody else may write to. Otherwise an error that names the folder, with nothing written.
Result<std::string> private_work_dir(const std::string& path);

}  // namespace tessary::installer
