/*
 * Builds throwaway test fixtures. TempDir owns a private temporary folder. FakeTools writes bash
 * programs into its bin folder, and each one appends a record of its arguments to
 * data/<name>.calls before acting out a FakeBehavior. calls() parses those records back.
 * ScopedPath swaps PATH for a scope, and set_immutable toggles the Linux immutable bit.
 */
#include "support/fake_tools.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tessary::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tessary-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself, so tmpl then holds the created folder's
  // name.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removal.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Owner rights are added only to folders, because removing an entry needs write and search
    // rights on the folder that holds it. Every error goes into ec, so the destructor never
    // throws.
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string shell_quote(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    // Each quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

FakeTools::FakeTools() : bin_(root_.path() / "bin"), data_(root_.path() / "data") {
  fs::create_directories(bin_);
  fs::create_directories(data_);
}

fs::path FakeTools::add(const std::string& name, const FakeBehavior& b) {
  const fs::path program = bin_ / name;
  const fs::path calls_file = data_ / (name + ".calls");
  const fs::path out_file = data_ / (name + ".stdout");
  const fs::path err_file = data_ / (name + ".stderr");
  // Output and error bytes are kept in files and sent back with cat, so any bytes, NUL included,
  // pass through without escaping.
  write_file(out_file, b.out);
  write_file(err_file, b.err);

  std::ostringstream s;
  // The script sets its own PATH, so commands inside it run the system's tools even when the
  // test's PATH holds only the fakes.
  s << "#!/bin/bash\n"
    << "export PATH=/usr/local/bin:/usr/bin:/bin\n"
    << "export FAKE_DATA=" << shell_quote(data_.string()) << "\n"
    // One call: its argument count, then every argument, each ended by a NUL byte.
    << "{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } >> "
    << shell_quote(calls_file.string()) << "\n"
    << b.script << "\n"
    << "cat " << shell_quote(out_file.string()) << "\n"
    << "cat " << shell_quote(err_file.string()) << " >&2\n"
    << "exit " << b.exit_code << "\n";
  // The calls file is appended to and never rewritten, so replacing or removing a program keeps
  // its earlier calls.
  write_file(program, s.str());
  // Executable gives mode 0750; otherwise 0600, which leaves a file that exists but cannot be
  // started.
  fs::permissions(program,
                  b.executable ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                               : fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  return program;
}

void FakeTools::remove(const std::string& name) {
  std::error_code ec;
  fs::remove(bin_ / name, ec);
}

Calls FakeTools::calls(const std::string& name) const {
  const std::string raw = read_file(data_ / (name + ".calls"));
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t end = raw.find('\0', pos);
    // Bytes after the last NUL form no field and are ignored.
    if (end == std::string::npos) break;
    fields.push_back(raw.substr(pos, end - pos));
    pos = end + 1;
  }
  Calls calls;
  for (std::size_t i = 0; i < fields.size();) {
    // Example: the bytes "2\0a\0b\0" "0\0" give two calls, {"a","b"} and {}. A missing calls file
    // gives no calls.
    std::size_t argc = std::stoul(fields[i++]);
    std::vector<std::string> args;
    for (std::size_t k = 0; k < argc && i < fields.size(); ++k) args.push_back(fields[i++]);
    calls.push_back(std::move(args));
  }
  return calls;
}

ScopedPath::ScopedPath(const std::string& value) {
  // old_ stays empty when PATH was unset, so the destructor unsets it again rather than setting it
  // to "".
  if (const char* old = std::getenv("PATH")) old_ = old;
  ::setenv("PATH", value.c_str(), 1);
}

ScopedPath::~ScopedPath() {
  if (old_) ::setenv("PATH", old_->c_str(), 1);
  else ::unsetenv("PATH");
}

bool set_immutable(const fs::path& file, bool on) {
#ifdef __linux__
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The current flags are read first and only the immutable bit is changed, so all other attribute
  // bits are written back as they were.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
#else
  (void)file;
  (void)on;
  // Outside Linux this always reports failure.
  return false;
#endif
}

}  // namespace tessary::test
