// The system's standard folders and plain blocking sleep.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace tessary::platform {

std::filesystem::path system_temp_dir();                     // per-user temporary directory
std::optional<std::filesystem::path> home_dir();             // nothing when unknown
std::optional<std::filesystem::path> local_app_data_dir();   // %LOCALAPPDATA%; nothing elsewhere
void sleep_for(std::chrono::milliseconds duration);

}  // namespace tessary::platform
