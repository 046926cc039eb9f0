/*
 * Implements the Windows test helpers on the wide Win32 calls, converting UTF-8 text to UTF-16 at
 * each call. TempDir and ScopedEnv undo their work in their destructors: TempDir deletes its
 * folder with its contents, and ScopedEnv puts the old value back or deletes the variable.
 * ScopedEnv writes both the process environment block and the C runtime's copy, so child processes
 * and getenv see the same value. read_calls parses the fake programs' log, which has one call per
 * line and fields split by the 0x1f unit separator.
 */
#include "support.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>

namespace tessary::wintest {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  // The first call, with no buffer, only returns the needed length, and the second call fills the
  // string. Empty input returns early because the conversion call rejects a zero length.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring exe_dir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring out(path);
  // Cuts at the last slash or backslash, so the folder comes back without a trailing separator.
  return out.substr(0, out.find_last_of(L"\\/"));
}

TempDir::TempDir() {
  wchar_t base[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, base);
  // The static counter, together with the process id, gives each TempDir a new name. The loop
  // keeps trying names until CreateDirectoryW succeeds, which skips folders left over from earlier
  // runs.
  static unsigned counter = 0;
  for (;;) {
    path_ = std::wstring(base) + L"tessary-wintest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    if (CreateDirectoryW(path_.c_str(), nullptr)) break;
  }
}

TempDir::~TempDir() {
  // SHFileOperation wants a double-NUL-terminated list.
  std::wstring from = path_;
  // c_str already supplies one NUL, and this adds the second one that ends the list.
  from.push_back(L'\0');
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  // FOF_NO_UI stops any confirmation or error dialog from appearing during tests.
  op.fFlags = FOF_NO_UI;
  SHFileOperationW(&op);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value, bool remove) : name_(wide(name)) {
  wchar_t buffer[32767];
  const DWORD n = GetEnvironmentVariableW(name_.c_str(), buffer, 32767);
  // A return of 0 can mean the variable is missing or that it is empty. had_ is false only when
  // the last error says the variable is not found.
  had_ = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  if (had_) old_.assign(buffer, n);
  // A null value deletes the variable from the process environment.
  SetEnvironmentVariableW(name_.c_str(), remove ? nullptr : wide(value).c_str());
  // The C runtime keeps its own copy for getenv.
  _wputenv_s(name_.c_str(), remove ? L"" : wide(value).c_str());
}

ScopedEnv::~ScopedEnv() {
  // Restores the saved value, or deletes the variable if it did not exist before. The empty string
  // given to _wputenv_s removes it from the C runtime copy as well.
  SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr);
  _wputenv_s(name_.c_str(), had_ ? old_.c_str() : L"");
}

void install_fake(const std::wstring& dir, const std::wstring& file_name) {
  CopyFileW((exe_dir() + L"\\fake_tool.exe").c_str(), (dir + L"\\" + file_name).c_str(), FALSE);
}

bool write_file(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::string read_file(const std::wstring& path) {
  std::string out;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (f == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) out.append(buffer, n);
  std::fclose(f);
  return out;
}

bool make_dirs(const std::wstring& path) {
  // The search starts at index 3 to skip a drive root such as "C:\". Each parent prefix is created
  // in turn, and failures are ignored because the prefix may already exist.
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // The high nibble comes first, so byte 0xA5 becomes "a5".
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::vector<Call> read_calls(const std::wstring& log) {
  std::vector<Call> calls;
  const std::string text = read_file(log);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // When end is npos, substr takes the rest of the text, so a last line without a newline is
    // still read. A trailing newline ends the loop because start then equals the size.
    const std::string line = text.substr(start, end - start);
    Call call;
    std::size_t from = 0;
    for (;;) {
      const std::size_t sep = line.find('\x1f', from);
      // A line with no separator gives a one-field call. An empty line gives a call holding one
      // empty string.
      call.push_back(line.substr(from, sep - from));
      if (sep == std::string::npos) break;
      from = sep + 1;
    }
    calls.push_back(call);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return calls;
}

}  // namespace tessary::wintest
