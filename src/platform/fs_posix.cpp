/*
 * Implements the file-system operations with POSIX calls, passing each path to the system
 * unchanged. Every failure becomes an Error through errno_error, using the errno value captured
 * before any cleanup call could change it. Entries are examined with lstat, or fstatat with
 * AT_SYMLINK_NOFOLLOW, and folders are opened with O_NOFOLLOW. So remove_tree, through the
 * recursive empty_directory, works by descriptor and never walks through a link. make_directories
 * and make_private_directory share parent_of to create missing parents before the last folder.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tessary::platform::fs {
namespace {

Error errno_error(int err) { return make_error(std::generic_category().message(err)); }

FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::directory;
  if (S_ISLNK(mode)) return FileType::symlink;
  return FileType::other;
}

// The folder part of `path` ("" when there is none), trailing separators dropped.
std::string parent_of(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // "a/b//" → "a/b"
  // Examples: "a//b" gives slash 2 and the loop below backs cut to 1, so "a"; "/x" gives cut 0, so
  // "/"; "x" has no slash, so "".
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return {};
  std::size_t cut = slash;
  while (cut > 0 && path[cut - 1] == '/') --cut;
  return cut == 0 ? std::string("/") : path.substr(0, cut);
}

// Empties the folder open as `dir_fd` (the descriptor is taken over). Each entry is looked
// at without following it; only real folders are opened, with O_NOFOLLOW so that an entry
// swapped for a link between the look and the open is refused rather than walked into.
int empty_directory(int dir_fd) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(dir_fd);
    return err;
  }
  std::vector<std::string> names;
  // errno is reset before each readdir so a null return can be told apart: errno still 0 is the
  // end of the listing, anything else a read error.
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  // A read error stops the loop below before its first removal, so nothing is deleted on the
  // strength of a partial listing.
  int err = errno;
  // The listing is complete before anything is removed: removing while reading may skip
  // entries on some file systems.
  for (const std::string& name : names) {
    if (err != 0) break;
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      err = errno;
      break;
    }
    // Under AT_SYMLINK_NOFOLLOW a link to a folder is not S_ISDIR, so it is unlinked below as a
    // single entry and its target is left alone.
    if (S_ISDIR(st.st_mode)) {
      // If the entry was swapped for a link or a non-folder after fstatat, O_NOFOLLOW or
      // O_DIRECTORY makes this open fail instead of entering it.
      const int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        err = errno;
        break;
      }
      // The nested call takes over child and closes it, so no close is needed here; recursion
      // depth follows the tree's nesting.
      if ((err = empty_directory(child)) != 0) break;
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) err = errno;
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      err = errno;
    }
  }
  ::closedir(dir);  // closes dir_fd
  return err;
}

}  // namespace

char separator() { return '/'; }

std::string join(std::string_view base, std::string_view name) {
  // Examples: join("a", "b") and join("a/", "b") both give "a/b"; join("", "b") and join("a",
  // "/b") give the name alone.
  if (base.empty() || (!name.empty() && name.front() == '/')) return std::string(name);
  std::string out(base);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

Result<FileStatus> status(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means a non-folder stands where the path needs a folder, so the entry cannot exist
    // and is reported as not_found like ENOENT.
    if (errno == ENOENT || errno == ENOTDIR) return FileStatus{};
    return errno_error(errno);
  }
  FileStatus out;
  out.type = type_of(st.st_mode);
  out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  out.owner = static_cast<std::uint32_t>(st.st_uid);
  out.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  return out;
}

Status make_directories(const std::string& path) {
  if (path.empty()) return errno_error(EINVAL);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return errno_error(ENOTDIR);
  }
  if (errno != ENOENT && errno != ENOTDIR) return errno_error(errno);
  // Parents are made first by recursion; the chain ends at an existing folder, at "/" (which stat
  // finds) or at a bare name whose parent is "".
  if (const std::string parent = parent_of(path); !parent.empty()) {
    if (Status made = make_directories(parent); !made) return made;
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    const int err = errno;
    // Made in the meantime by someone else, or "a/." and the like.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return errno_error(err);
  }
  return {};
}

Result<bool> make_private_directory(const std::string& path) {
  if (path.empty()) return errno_error(EINVAL);
  if (const std::string parent = parent_of(path); !parent.empty()) {
    if (Status made = make_directories(parent); !made) return made.error();
  }
  // mkdir with 0700 makes the folder private from its creation, with no moment when others could
  // enter it.
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return errno_error(errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno_error(errno);
  // Example: a folder owned by the effective user with mode 0755 passes, 0775 fails on S_IWGRP,
  // and one owned by another user fails whatever its mode.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Status remove_tree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return errno_error(errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_error(errno);
    return {};
  }
  // O_NOFOLLOW refuses the open if path was replaced by a link after the lstat; empty_directory
  // then takes over fd.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  if (const int err = empty_directory(fd); err != 0) return errno_error(err);
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return errno_error(errno);
  return {};
}

Result<std::vector<DirEntry>> list_directory(const std::string& path) {
  // No O_NOFOLLOW here: a path that is a link to a folder lists that folder's entries.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return errno_error(err);
  }
  std::vector<DirEntry> entries;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      struct stat st {};
      // An entry that cannot be examined, gone in the meantime for instance, is listed as other
      // rather than failing the listing.
      const FileType type = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                                ? type_of(st.st_mode)
                                : FileType::other;
      entries.push_back(DirEntry{std::string(name), type});
    }
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return errno_error(err);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno_error(errno);
  if (S_ISDIR(st.st_mode)) return errno_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return errno_error(ENOTSUP);
  return static_cast<std::uint64_t>(st.st_size);
}

std::FILE* open_for_write(const std::string& path) { return std::fopen(path.c_str(), "wb"); }

std::FILE* create_new_file(const std::string& path, unsigned mode) {
  // O_CREAT with O_EXCL fails with EEXIST when anything is at path, a dangling link included; mode
  // is narrowed by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    // When fdopen fails, the file just created is removed since no caller gets a handle to it, and
    // errno is put back after close and unlink may have changed it.
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = err;
  }
  return file;
}

Status rename_over(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_error(errno);
  return {};
}

Status set_mode(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return errno_error(errno);
  return {};
}

}  // namespace tessary::platform::fs
