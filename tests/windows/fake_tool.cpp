// One fake program for the Windows suites, copied under the names it stands in for
// (winget.exe, reg.exe, rundll32.exe, ...). It reads its own command line back through the
// system's CommandLineToArgvW, so every test also checks the runner's quoting.
//
// As any name, per call:
//   appends "<name>\x1f<arg1>\x1f<arg2>...\n" (UTF-8) to %TESSARY_FAKE_LOG% when set;
//   writes the bytes of %TESSARY_FAKE_<NAME>_OUT% / _ERR% (hex) to stdout / stderr;
//   exits with %TESSARY_FAKE_<NAME>_EXIT% (default 0); a first argument "--version"
//   exits with 0 instead unless %TESSARY_FAKE_<NAME>_VERSION_EXIT% says otherwise.
// As fake_tool.exe, the first argument picks a probe:
//   args           each argument, UTF-8, each followed by a NUL byte, on stdout
//   flood N        N bytes on stdout and N on stderr, in turns of 4 KiB
//   exit N         exits with N
//   console        "<n> window" or "<n> no window": the number of processes attached to
//                  its console, and whether a console window is shown
//   stdin          the number of bytes read from standard input until its end
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "";
}

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

void write_all(FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(wargv[i]));
  LocalFree(wargv);

  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string name = utf8(self);
  name = name.substr(name.find_last_of("\\/") + 1);
  if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  if (name == "fake_tool" && !args.empty()) {
    const std::string& probe = args[0];
    if (probe == "args") {
      for (std::size_t i = 1; i < args.size(); ++i) write_all(stdout, args[i] + std::string(1, '\0'));
      return 0;
    }
    if (probe == "flood" && args.size() == 2) {
      const std::size_t total = std::stoul(args[1]);
      const std::string out(4096, 'o'), err(4096, 'e');
      for (std::size_t done = 0; done < total; done += 4096) {
        const std::size_t n = total - done < 4096 ? total - done : 4096;
        std::fwrite(out.data(), 1, n, stdout);
        std::fwrite(err.data(), 1, n, stderr);
      }
      std::fflush(stdout);
      std::fflush(stderr);
      return 0;
    }
    if (probe == "exit" && args.size() == 2) return std::stoi(args[1]);
    if (probe == "console") {
      // A console of its own (not the parent's) and no window for it.
      DWORD processes[8];
      const DWORD sharing = GetConsoleProcessList(processes, 8);
      const bool window = GetConsoleWindow() != nullptr && IsWindowVisible(GetConsoleWindow());
      write_all(stdout, std::to_string(sharing) + (window ? " window" : " no window"));
      return 0;
    }
    if (probe == "stdin") {
      std::size_t count = 0;
      char buffer[4096];
      while (std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin)) count += n;
      write_all(stdout, std::to_string(count));
      return 0;
    }
  }

  const std::string log = env("TESSARY_FAKE_LOG");
  if (!log.empty()) {
    std::string line = name;
    for (const std::string& a : args) line += "\x1f" + a;
    line += "\n";
    if (FILE* f = std::fopen(log.c_str(), "ab")) {
      write_all(f, line);
      std::fclose(f);
    }
  }
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string prefix = "TESSARY_FAKE_" + upper;
  write_all(stdout, unhex(env(prefix + "_OUT")));
  write_all(stderr, unhex(env(prefix + "_ERR")));
  if (!args.empty() && args[0] == "--version") {
    const std::string code = env(prefix + "_VERSION_EXIT");
    return code.empty() ? 0 : std::stoi(code);
  }
  const std::string code = env(prefix + "_EXIT");
  return code.empty() ? 0 : std::stoi(code);
}
