// Windows: fixed local drives and the free space available to the user.
#include <windows.h>

#include <cwchar>
#include <iterator>
#include <string>

#include "platform/volumes.h"

namespace tessary::platform {

std::vector<std::uint64_t> list_volume_available_bytes() {
  std::vector<std::uint64_t> out;
  wchar_t drives[512];
  const DWORD len = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives)), drives);
  if (len == 0 || len > std::size(drives)) return out;
  for (const wchar_t* d = drives; *d != L'\0'; d += std::wcslen(d) + 1) {
    if (GetDriveTypeW(d) != DRIVE_FIXED) continue;
    ULARGE_INTEGER avail{};
    if (!GetDiskFreeSpaceExW(d, &avail, nullptr, nullptr)) continue;
    out.push_back(avail.QuadPart);
  }
  return out;
}

}  // namespace tessary::platform
