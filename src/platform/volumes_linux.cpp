/*
 * Lists free space on Linux by reading this process's mount table, skipping file system types
 * named in a fixed set, and calling statvfs on each remaining mount point. Each figure is the
 * blocks free to unprivileged users times the fragment size.
 */
#include <mntent.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <set>
#include <string>

#include "platform/volumes.h"

namespace tessary::platform {
namespace {

// Kernel and virtual file systems, and network ones: not local disks a user sees.
bool counts(const std::string& type) {
  // Built on the first call; matching is by exact type string, so "fuse.sshfs" is skipped but
  // other fuse types count.
  static const std::set<std::string> kSkip = {
      "autofs", "binfmt_misc", "bpf", "cgroup", "cgroup2", "configfs", "debugfs", "devpts",
      "devtmpfs", "efivarfs", "fusectl", "hugetlbfs", "mqueue", "nsfs", "proc", "pstore",
      "ramfs", "rpc_pipefs", "securityfs", "selinuxfs", "squashfs", "sysfs", "tmpfs",
      "tracefs", "overlay", "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "fuse.sshfs",
      "fuse.portal", "fuse.gvfsd-fuse", "iso9660"};
  return kSkip.count(type) == 0;
}

}  // namespace

std::vector<std::uint64_t> list_volume_available_bytes() {
  std::vector<std::uint64_t> out;
  FILE* mounts = setmntent("/proc/self/mounts", "r");
  // Without a readable mount table the list is empty.
  if (mounts == nullptr) return out;
  mntent entry{};
  char buf[4096];
  while (getmntent_r(mounts, &entry, buf, sizeof buf) != nullptr) {
    if (!counts(entry.mnt_type)) continue;
    struct statvfs st{};
    // A mount whose statvfs fails or that reports zero blocks is left out.
    if (statvfs(entry.mnt_dir, &st) != 0 || st.f_blocks == 0) continue;
    // Widened to 64 bits before multiplying: 1000 available blocks of 4096 bytes give 4,096,000.
    out.push_back(static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize);
  }
  endmntent(mounts);
  return out;
}

}  // namespace tessary::platform
