// macOS: every mounted file system marked local and browsable; its available space is
// the capacity for important use when reported and non-zero, else the plain available
// capacity, else 0.
#include <CoreFoundation/CoreFoundation.h>
#include <sys/mount.h>
#include <sys/param.h>

#include <cstring>
#include <vector>

#include "platform/volumes.h"

namespace tessary::platform {
namespace {

std::uint64_t number_property(CFURLRef url, CFStringRef key) {
  CFTypeRef value = nullptr;
  std::uint64_t out = 0;
  if (CFURLCopyResourcePropertyForKey(url, key, &value, nullptr) && value != nullptr) {
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
      long long n = 0;
      if (CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, &n) && n > 0) {
        out = static_cast<std::uint64_t>(n);
      }
    }
  }
  if (value != nullptr) CFRelease(value);
  return out;
}

}  // namespace

std::vector<std::uint64_t> list_volume_available_bytes() {
  std::vector<std::uint64_t> out;
  // getfsstat into a buffer of our own: getmntinfo's shared buffer is not safe when two
  // probes run at the same time.
  std::vector<struct statfs> mounts;
  int n = getfsstat(nullptr, 0, MNT_NOWAIT);
  if (n > 0) {
    mounts.resize(static_cast<std::size_t>(n) + 4);  // room for volumes mounted meanwhile
    n = getfsstat(mounts.data(), static_cast<int>(mounts.size() * sizeof(struct statfs)), MNT_NOWAIT);
  }
  for (int i = 0; i < n; ++i) {
    const auto& m = mounts[i];
    if ((m.f_flags & MNT_LOCAL) == 0 || (m.f_flags & MNT_DONTBROWSE) != 0) continue;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(m.f_mntonname),
        static_cast<CFIndex>(std::strlen(m.f_mntonname)), true);
    if (url == nullptr) continue;
    std::uint64_t avail = number_property(url, kCFURLVolumeAvailableCapacityForImportantUsageKey);
    if (avail == 0) avail = number_property(url, kCFURLVolumeAvailableCapacityKey);
    CFRelease(url);
    out.push_back(avail);
  }
  return out;
}

}  // namespace tessary::platform
