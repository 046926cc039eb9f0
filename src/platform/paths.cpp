#include "platform/paths.h"

#include <cstdlib>
#include <system_error>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#ifdef _MSC_VER
#pragma comment(lib, "shell32.lib")
#pragma comment(lib, "ole32.lib")
#endif
#endif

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
#ifdef _WIN32
  // The known folder first: it holds the real location even when the variable is unset
  // or the user name is outside the ANSI code page.
  PWSTR known = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known)) &&
      known != nullptr && *known != L'\0') {
    std::filesystem::path dir(known);
    CoTaskMemFree(known);
    return dir;
  }
  if (known != nullptr) CoTaskMemFree(known);
  const wchar_t* value = _wgetenv(L"LOCALAPPDATA");
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return std::filesystem::path(value);
#else
  const char* dir = std::getenv("LOCALAPPDATA");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::filesystem::path(dir);
#endif
}

void sleep_for(std::chrono::milliseconds duration) {
  if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

}  // namespace tessary::platform
