// Fake programs for tests: small bash scripts in a private folder that record the
// arguments of every call and then behave as told (output, exit code, extra script).
//
//   FakeTools tools;
//   tools.add("hdiutil", {.exit_code = 0, .out = "/dev/disk4\n"});
//   ScopedPath path(tools.dir().string());       // PATH holds only the fake programs
//   ... run the code under test ...
//   EXPECT_EQ(tools.calls("hdiutil"), (Calls{{"attach", "-nobrowse", ...}}));
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessary::test {

// A fresh private folder under the system's temporary directory, removed with all its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct FakeBehavior {
  int exit_code = 0;
  std::string out;      // bytes written to standard output
  std::string err;      // bytes written to standard error
  // Extra bash run after the call was recorded and before `out`, `err` and the exit.
  // It sees the arguments as "$@" and may exit by itself. PATH inside is the system's
  // /usr/bin:/bin, and $FAKE_DATA is a folder the test can read afterwards.
  std::string script;
  bool executable = true;  // false: the file exists but cannot be started
};

using Calls = std::vector<std::vector<std::string>>;

class FakeTools {
 public:
  FakeTools();
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // The folder holding the fake programs (put it on PATH).
  const std::filesystem::path& dir() const { return bin_; }
  // A folder for the fake programs' own files ($FAKE_DATA inside them).
  const std::filesystem::path& data() const { return data_; }

  // Writes (or replaces) the program `name`; returns its full path.
  std::filesystem::path add(const std::string& name, const FakeBehavior& behavior = {});
  // Removes the program `name` (its recorded calls stay).
  void remove(const std::string& name);

  // argv[1..] of every call of `name` so far, in call order.
  Calls calls(const std::string& name) const;

 private:
  TempDir root_;
  std::filesystem::path bin_;
  std::filesystem::path data_;
};

// Sets the environment variable PATH for the life of the object; the old value (or its
// absence) comes back afterwards. Not for tests that start threads reading PATH meanwhile.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value);
  ~ScopedPath();
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

// A text as one bash word in single quotes.
std::string shell_quote(const std::string& text);

// Whole contents of a file (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// Sets or clears the immutable attribute (Linux), which even root cannot delete or write
// past; false where this file system or user cannot.
bool set_immutable(const std::filesystem::path& file, bool on);

}  // namespace tessary::test
