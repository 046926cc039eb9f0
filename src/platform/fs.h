// The file-system operations the installer needs, on paths held as UTF-8 text. One POSIX
// implementation (fs_posix.cpp, Linux and macOS) and one for Windows (fs_win.cpp, which
// converts to UTF-16 at each system call). The per-user folders (temporary, home, local
// application data) are in platform/paths.h.
//
// Nothing here follows a symbolic link that it was not asked to follow: status() and
// list_directory() describe a link itself, remove_tree() removes a link found anywhere in
// the tree (never its target) and never walks into one. A failure carries the system's
// error text (e.g. "Permission denied"), the same text std::error_code::message() gives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tessary::platform::fs {

// '/' on POSIX systems, '\\' on Windows.
char separator();

// `base` and `name` with one separator between them (none added when `base` is empty or
// already ends in one); an absolute `name` stands alone. Same text as std::filesystem's
// `path(base) / name` for the relative names the installer joins.
std::string join(std::string_view base, std::string_view name);

enum class FileType { not_found, regular, directory, symlink, other };

struct FileStatus {
  FileType type = FileType::not_found;
  std::uint32_t mode = 0;     // permission bits (07777); 0 on Windows
  std::uint32_t owner = 0;    // owning user id; 0 on Windows
  std::uint64_t size = 0;     // bytes, for a regular file
};

// The entry at `path` itself, a link not followed. A missing entry (or a missing folder on
// the way) is FileType::not_found, not an Error.
Result<FileStatus> status(const std::string& path);

// `path` and its missing parents. Done when `path` already is a folder (a link to one
// counts); an existing entry of another kind fails with "Not a directory".
Status make_directories(const std::string& path);

// A working folder private to this process's user at `path` (its missing parents made as
// by make_directories). A missing folder is created with mode 0700: true. An existing one
// is used only when it is a real directory (not a link), owned by the effective user and
// writable by neither group nor others: true; anything else there: false, and nothing is
// changed. Windows: make_directories (the per-user temporary folder is private), true.
Result<bool> make_private_directory(const std::string& path);

// Removes `path` and, for a folder, everything inside it. A link is removed, never its
// target, and no link is walked into. Nothing to do when `path` does not exist. Stops at
// the first entry that cannot be removed.
Status remove_tree(const std::string& path);

struct DirEntry {
  std::string name;  // the entry's own name, no folder
  FileType type = FileType::other;  // of the entry itself, a link not followed
};

// The entries of a folder, without "." and "..", sorted by name (byte order).
Result<std::vector<DirEntry>> list_directory(const std::string& path);

// Size in bytes of the regular file at `path` (a link is followed).
Result<std::uint64_t> file_size(const std::string& path);

// Opens `path` for writing like fopen(path, "wb"): created or truncated. Nullptr with errno
// set on failure.
std::FILE* open_for_write(const std::string& path);

// Creates a new file for writing that did not exist before (a link at `path` counts as
// existing and is never followed), with permission bits `mode` (POSIX; ignored on Windows).
// Nullptr with errno set on failure (EEXIST when something is there).
std::FILE* create_new_file(const std::string& path, unsigned mode = 0600);

// Moves `from` to `to` in one step, replacing whatever file is at `to` (both in the same
// folder, so the name changes atomically: a reader sees the old file or the new one).
Status rename_over(const std::string& from, const std::string& to);

// Sets the permission bits of `path` (POSIX; nothing to do on Windows).
Status set_mode(const std::string& path, unsigned mode);

}  // namespace tessary::platform::fs
