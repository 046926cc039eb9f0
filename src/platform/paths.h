// The system's per-user folders (as UTF-8 text) and plain blocking sleep. With
// platform/fs.h this is the installer's file-system module.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tessary::platform {

std::string system_temp_dir();                     // per-user temporary directory
std::optional<std::string> home_dir();             // nothing when unknown
std::optional<std::string> local_app_data_dir();   // %LOCALAPPDATA%; nothing elsewhere
void sleep_for(std::chrono::milliseconds duration);

}  // namespace tessary::platform
