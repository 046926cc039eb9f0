// The system's per-user folders (as UTF-8 text) and plain blocking sleep. With
// platform/fs.h this is the installer's file-system module.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tessary::platform {

// Per-user temporary directory. macOS: the one the system keeps for this user
// (confstr(_CS_DARWIN_USER_TEMP_DIR)), never the environment; /tmp when that fails.
std::string system_temp_dir();
std::optional<std::string> home_dir();             // nothing when unknown
std::optional<std::string> local_app_data_dir();   // %LOCALAPPDATA%; nothing elsewhere
void sleep_for(std::chrono::milliseconds duration);
// Windows' system folder (GetSystemDirectoryW, e.g. C:\Windows\System32); empty elsewhere.
std::string windows_system_dir();

#ifdef __APPLE__
// confstr(_CS_DARWIN_USER_TEMP_DIR) without its trailing '/' (paths_mac.cpp); nothing on failure.
std::optional<std::string> darwin_user_temp_dir();
#endif

}  // namespace tessary::platform
