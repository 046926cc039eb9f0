/*
 * Implements the same operations on the Win32 wide-character API. Each UTF-8 path is converted by
 * utf8_to_wide before a call, and each name read back is converted by wide_to_utf8. Win32 failures
 * become Errors through win_error with the system's text, and C runtime failures through
 * errno_error. Every reparse point counts as a link: it is reported as symlink and removed without
 * being entered. The recursive helpers make_directories_w and remove_tree_w work on wide strings,
 * so each public call converts only once.
 */
#include "platform/fs.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <system_error>

#include "base/utf8.h"

namespace tessary::platform::fs {
namespace {

Error errno_error(int err) { return make_error(std::generic_category().message(err)); }

// The system's text for a Win32 error code.
Error win_error(DWORD code) { return make_error(std::system_category().message(static_cast<int>(code))); }

bool is_sep(char c) { return c == '\\' || c == '/'; }
bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

// A malformed name is grouped with the two not-found codes, so status reports it as not_found and
// remove_tree as nothing to do.
bool not_found_code(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME;
}

// A reparse point (symbolic link, junction, app execution alias) is reported as a link:
// it is never followed or walked into.
FileType type_of(DWORD attributes) {
  // Tested before the directory bit, since a junction or directory link carries both and must read
  // as a link.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileType::symlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::directory;
  return FileType::regular;
}

// Examples: "C:\a\b" gives "C:\a", "C:\a" gives "C:\" (a drive root keeps its separator), "\x"
// gives "\", and "x" or "C:x" gives "".
std::wstring parent_of(const std::wstring& path) {
  std::size_t end = path.size();
  while (end > 1 && is_sep(path[end - 1])) --end;
  std::size_t i = end;
  while (i > 0 && !is_sep(path[i - 1])) --i;
  if (i == 0) return {};
  std::size_t cut = i - 1;
  while (cut > 0 && is_sep(path[cut - 1])) --cut;
  if (cut == 0) return path.substr(0, 1);                      // "\\x"
  if (cut == 2 && path[1] == L':') return path.substr(0, 3);   // "C:\\x"
  return path.substr(0, cut);
}

bool is_directory(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

Status make_directories_w(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return {};
    return errno_error(ENOTDIR);
  }
  // parent != path ends the recursion at "\", whose parent_of is itself; a drive root such as
  // "C:\" gets "" and ends it too.
  if (const std::wstring parent = parent_of(path); !parent.empty() && parent != path) {
    if (Status made = make_directories_w(parent); !made) return made;
  }
  if (!::CreateDirectoryW(path.c_str(), nullptr)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS && is_directory(path)) return {};
    return win_error(code);
  }
  return {};
}

Status remove_entry(const std::wstring& path, DWORD attributes) {
  // DeleteFileW refuses a read-only file, so the attribute is cleared first; a failure to clear it
  // is left for the delete to report.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  // A directory link or junction is removed as a folder entry; its target is untouched.
  const BOOL done = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                           : ::DeleteFileW(path.c_str());
  if (!done && !not_found_code(::GetLastError())) return win_error(::GetLastError());
  return {};
}

Status remove_tree_w(const std::wstring& path, DWORD attributes) {
  // A junction or directory link has the directory bit too, but is not enumerated: it goes
  // straight to remove_entry, which removes the link and leaves its target.
  const bool real_folder =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (real_folder) {
    WIN32_FIND_DATAW data;
    const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
      if (!not_found_code(::GetLastError())) return win_error(::GetLastError());
    } else {
      // All children are collected and the find handle closed before any removal, so deleting does
      // not disturb the enumeration; each child keeps the attributes from the find data, with no
      // second lookup.
      std::vector<std::pair<std::wstring, DWORD>> children;
      do {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") children.emplace_back(path + L"\\" + data.cFileName, data.dwFileAttributes);
      } while (::FindNextFileW(find, &data));
      ::FindClose(find);
      for (const auto& [child, child_attributes] : children) {
        if (Status removed = remove_tree_w(child, child_attributes); !removed) return removed;
      }
    }
  }
  // The entry itself goes last, after its contents, so RemoveDirectoryW finds a real folder empty.
  return remove_entry(path, attributes);
}

}  // namespace

char separator() { return '\\'; }

std::string join(std::string_view base, std::string_view name) {
  const bool absolute = (!name.empty() && is_sep(name.front())) || (name.size() >= 2 && name[1] == ':');
  if (base.empty() || absolute) return std::string(name);
  std::string out(base);
  // A bare drive gets no separator: join("C:", "x") is "C:x", relative to that drive, while
  // join("C:\a", "x") is "C:\a\x".
  if (!is_sep(out.back()) && !(out.size() == 2 && out[1] == ':')) out += '\\';
  out += name;
  return out;
}

Result<FileStatus> status(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(utf8_to_wide(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = ::GetLastError();
    if (not_found_code(code)) return FileStatus{};
    return win_error(code);
  }
  FileStatus out;
  out.type = type_of(data.dwFileAttributes);
  if (out.type == FileType::regular) {
    // Example: nFileSizeHigh 1 and nFileSizeLow 16 give 4294967312 bytes.
    out.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  return out;
}

Status make_directories(const std::string& path) {
  if (path.empty()) return errno_error(EINVAL);
  return make_directories_w(utf8_to_wide(path));
}

// Any existing folder is accepted whoever owns it, so success always returns true.
Result<bool> make_private_directory(const std::string& path) {
  if (Status made = make_directories(path); !made) return made.error();
  return true;
}

Status remove_tree(const std::string& path) {
  const std::wstring wide = utf8_to_wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (not_found_code(code)) return {};
    return win_error(code);
  }
  return remove_tree_w(wide, attributes);
}

Result<std::vector<DirEntry>> list_directory(const std::string& path) {
  std::wstring pattern = utf8_to_wide(path);
  // Example: "C:\dir" becomes the pattern "C:\dir\*"; a path already ending in a separator only
  // gets "*".
  if (!pattern.empty() && !is_sep(pattern.back())) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  const HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
  // Failing to start the listing, a missing folder included, is an Error here, unlike status.
  if (find == INVALID_HANDLE_VALUE) return win_error(::GetLastError());
  std::vector<DirEntry> entries;
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") entries.push_back(DirEntry{wide_to_utf8(name), type_of(data.dwFileAttributes)});
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  // Sorting the UTF-8 names gives byte order, as on POSIX, rather than the order FindNextFileW
  // returned.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<std::uint64_t> file_size(const std::string& path) {
  struct _stat64 st {};
  // _wstat64 reports through errno, so the C runtime's text is used rather than a Win32 one.
  if (::_wstat64(utf8_to_wide(path).c_str(), &st) != 0) return errno_error(errno);
  if (st.st_mode & _S_IFDIR) return errno_error(EISDIR);
  return static_cast<std::uint64_t>(st.st_size);
}

std::FILE* open_for_write(const std::string& path) { return ::_wfopen(utf8_to_wide(path).c_str(), L"wb"); }

std::FILE* create_new_file(const std::string& path, unsigned /*mode*/) {
  // CREATE_NEW fails when anything, a link included, is already there.
  const HANDLE handle = ::CreateFileW(utf8_to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Only an existing entry maps to EEXIST; every other Win32 failure is reported as EACCES.
    errno = ::GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return nullptr;
  }
  // On success the descriptor owns the handle; on failure the handle still belongs to this
  // function and is closed here.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, "wb");
  // Closing the descriptor also closes the underlying handle.
  if (file == nullptr) ::_close(fd);
  return file;
}

Status rename_over(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(utf8_to_wide(from).c_str(), utf8_to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return win_error(::GetLastError());
  }
  return {};
}

Status set_mode(const std::string& /*path*/, unsigned /*mode*/) { return {}; }

}  // namespace tessary::platform::fs
