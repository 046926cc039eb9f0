// Windows command-line quoting, as a round trip: the command line built for a program and
// its arguments, read back by the rules of CommandLineToArgvW, gives the same argv.
// Input: NUL-separated fields; the first is the program name, the rest the arguments.
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "base/utf8.h"
#include "platform/win_args.h"

using namespace tessary;

namespace {

// CommandLineToArgvW's rules: argv[0] is read up to the next quote when it starts with
// one (no escapes), else up to a blank. Then arguments are separated by blanks outside
// quotes; 2n backslashes before a quote give n backslashes and the quote toggles quoting,
// 2n+1 give n backslashes and a literal quote; inside quotes a run of quotes gives one
// literal quote for every third; other backslashes are literal.
std::vector<std::string> command_line_to_argv(std::string_view s) {
  std::vector<std::string> argv;
  std::size_t i = 0;
  std::string arg;
  if (i < s.size() && s[i] == '"') {
    ++i;
    while (i < s.size() && s[i] != '"') arg += s[i++];
    if (i < s.size()) ++i;
  } else {
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') arg += s[i++];
  }
  argv.push_back(arg);
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i >= s.size()) return argv;

  arg.clear();
  int qcount = 0;
  std::size_t bcount = 0;
  while (i < s.size()) {
    const char c = s[i];
    if ((c == ' ' || c == '\t') && qcount == 0) {
      argv.push_back(arg);
      arg.clear();
      bcount = 0;
      do ++i; while (i < s.size() && (s[i] == ' ' || s[i] == '\t'));
      if (i >= s.size()) return argv;  // trailing blanks open no argument
    } else if (c == '\\') {
      arg += c;
      ++bcount;
      ++i;
    } else if (c == '"') {
      if (bcount % 2 == 0) {
        arg.resize(arg.size() - bcount / 2);
        ++qcount;
      } else {
        arg.resize(arg.size() - bcount / 2 - 1);
        arg += '"';
      }
      ++i;
      bcount = 0;
      while (i < s.size() && s[i] == '"') {
        if (++qcount == 3) {
          arg += '"';
          qcount = 0;
        }
        ++i;
      }
      if (qcount == 2) qcount = 0;
    } else {
      arg += c;
      bcount = 0;
      ++i;
    }
  }
  argv.push_back(arg);
  return argv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  // The UTF-8 / UTF-16 conversions at the edge of the wide-character API: any bytes come
  // out as well-formed UTF-8 that survives the trip through UTF-16 unchanged.
  const std::string valid = to_valid_utf8(fuzz::as_text(data, size));
  FUZZ_CHECK(to_valid_utf8(valid) == valid);
  FUZZ_CHECK(utf16_to_utf8(utf8_to_utf16(fuzz::as_text(data, size))) == valid);
  FUZZ_CHECK(encode_utf8(decode_utf8(valid)) == valid);

  auto fields = fuzz::split(fuzz::as_text(data, size), '\0');
  const std::string program = fields.front();
  std::vector<std::string> args(fields.begin() + 1, fields.end());

  // Each argument on its own, behind a plain program name.
  for (const auto& a : args) {
    const std::string line = "p " + platform::quote_windows_arg(a);
    const auto back = command_line_to_argv(line);
    FUZZ_CHECK(back.size() == 2 && back[1] == a);
  }

  auto line = platform::windows_command_line(program, args);
  // Only a program name with a quote is refused: the fields hold no NUL by construction.
  FUZZ_CHECK(line.ok() == (program.find('"') == std::string::npos));
  if (!line.ok()) return 0;
  FUZZ_CHECK(line->find('\0') == std::string::npos);
  std::vector<std::string> expected{program};
  expected.insert(expected.end(), args.begin(), args.end());
  FUZZ_CHECK(command_line_to_argv(*line) == expected);
  return 0;
}
