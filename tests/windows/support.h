// Helpers of the Windows suites: private folders, the fake program under any name,
// environment variables and the fake programs' call log. Win32 only, wide APIs.
#pragma once

#include <string>
#include <vector>

namespace tessary::wintest {

// UTF-8 <-> UTF-16.
std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& wide);

// The folder of the running test program (fake_tool.exe lies beside it).
std::wstring exe_dir();

// A fresh folder under the temporary directory, removed with everything in it on exit.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::wstring& path() const { return path_; }
  std::wstring sub(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// Sets (or with `remove` deletes) an environment variable for the scope; children inherit it.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value, bool remove = false);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::wstring name_;
  std::wstring old_;
  bool had_ = false;
};

// Copies fake_tool.exe to `dir\file_name`.
void install_fake(const std::wstring& dir, const std::wstring& file_name);
bool write_file(const std::wstring& path, const std::string& bytes);
std::string read_file(const std::wstring& path);
bool make_dirs(const std::wstring& path);

// The hex form the fake program reads its output from.
std::string hex(const std::string& bytes);

// One call of a fake program: its name, then its arguments.
using Call = std::vector<std::string>;
std::vector<Call> read_calls(const std::wstring& log);

}  // namespace tessary::wintest
