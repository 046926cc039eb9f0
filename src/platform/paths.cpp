#include "platform/paths.h"

#include <cstdlib>
#include <system_error>
#include <thread>

namespace tessary::platform {

std::filesystem::path system_temp_dir() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);  // TMPDIR / TMP / TEMP, else /tmp
  if (ec) dir = "/tmp";
  return dir;
}

std::optional<std::filesystem::path> home_dir() {
#ifdef _WIN32
  const char* home = std::getenv("USERPROFILE");
#else
  const char* home = std::getenv("HOME");
#endif
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> local_app_data_dir() {
  const char* dir = std::getenv("LOCALAPPDATA");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::filesystem::path(dir);
}

void sleep_for(std::chrono::milliseconds duration) {
  if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

}  // namespace tessary::platform
