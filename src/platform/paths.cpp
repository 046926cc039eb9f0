#include "platform/paths.h"

#include <cstdlib>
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
#else
#include <sys/stat.h>
#endif

#include "base/utf8.h"

namespace tessary::platform {

std::string system_temp_dir() {
#ifdef _WIN32
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::wstring dir(buf, n);
  if (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return wide_to_utf8(dir);
#elif defined(__APPLE__)
  // TMPDIR may have been set by whoever started the program; the system's own per-user
  // folder is private to this user.
  if (auto dir = darwin_user_temp_dir()) return *dir;
  return "/tmp";
#else
  // The first of TMPDIR, TMP, TEMP and TEMPDIR that is set, when it names a folder; else
  // /tmp (what std::filesystem::temp_directory_path reads).
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    struct stat st {};
    if (*value != '\0' && ::stat(value, &st) == 0 && S_ISDIR(st.st_mode)) return value;
    break;
  }
  return "/tmp";
#endif
}

std::optional<std::string> home_dir() {
#ifdef _WIN32
  const wchar_t* home = _wgetenv(L"USERPROFILE");
  if (home == nullptr || *home == L'\0') return std::nullopt;
  return wide_to_utf8(home);
#else
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home);
#endif
}

std::optional<std::string> local_app_data_dir() {
#ifdef _WIN32
  // The known folder first: it holds the real location even when the variable is unset
  // or the user name is outside the ANSI code page.
  PWSTR known = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known)) &&
      known != nullptr && *known != L'\0') {
    std::string dir = wide_to_utf8(known);
    CoTaskMemFree(known);
    return dir;
  }
  if (known != nullptr) CoTaskMemFree(known);
  const wchar_t* value = _wgetenv(L"LOCALAPPDATA");
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return wide_to_utf8(value);
#else
  const char* dir = std::getenv("LOCALAPPDATA");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::string(dir);
#endif
}

std::string windows_system_dir() {
#ifdef _WIN32
  wchar_t buf[MAX_PATH + 1];
  const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return {};
  return wide_to_utf8(std::wstring_view(buf, n));
#else
  return {};
#endif
}

void sleep_for(std::chrono::milliseconds duration) {
  if (duration.count() > 0) std::this_thread::sleep_for(duration);
}

}  // namespace tessary::platform
