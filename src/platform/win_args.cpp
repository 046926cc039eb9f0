/*
 * Builds Windows command lines and lists candidate executable paths using only string work, with
 * no system calls. quote_windows_arg quotes an argument only when needed and escapes each run of
 * backslashes according to what follows it. windows_command_line puts the program in bare quotes
 * and joins the quoted arguments. windows_program_candidates splits a PATH value and pairs each
 * absolute folder with the program name, or with its .com and .exe forms.
 */
#include "platform/win_args.h"

#include "platform/program_search.h"

#include <cstdint>

namespace tessary::platform {
namespace {

bool needs_quotes(std::string_view arg) {
  // An empty argument must be quoted, or it would vanish from the line; newline and vertical tab
  // count as separators too.
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

bool has_extension(std::string_view name) {
  // "a.b" has an extension, while "a." and "abc" do not. Callers pass only names without folders,
  // so a dot in a folder is never seen here.
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot + 1 < name.size();
}

}  // namespace

std::string quote_windows_arg(std::string_view arg) {
  if (!needs_quotes(arg)) return std::string(arg);
  std::string out = "\"";
  // Each pass consumes one run of backslashes and then one character; the pass that reaches the
  // end of arg breaks out.
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      // They stand before the closing quote: double them all.
      out.append(backslashes * 2, '\\');
      break;
    }
    if (arg[i] == '"') {
      // Backslashes before a quote are doubled, and one more escapes the quote itself: a\"b
      // becomes "a\\\"b".
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
    } else {
      // Backslashes followed by any other character mean themselves, so C:\my dir is copied
      // unchanged inside the quotes.
      out.append(backslashes, '\\');
      out += arg[i];
    }
  }
  out += '"';
  return out;
}

Result<std::string> windows_command_line(std::string_view program,
                                         const std::vector<std::string>& args) {
  if (program.find('"') != std::string_view::npos || program.find('\0') != std::string_view::npos) {
    return make_error("程序名无效", "a program name cannot hold a quote or NUL");
  }
  std::string line = "\"";
  line += program;
  line += '"';
  for (const auto& arg : args) {
    // A string_view or string can carry an embedded NUL, which the C-string command line would cut
    // at.
    if (arg.find('\0') != std::string::npos) {
      return make_error("参数无效", "an argument cannot hold a NUL character");
    }
    line += ' ';
    line += quote_windows_arg(arg);
  }
  return line;
}

std::vector<std::string> windows_program_candidates(std::string_view program,
                                                    std::string_view path_value) {
  // A slash, backslash or colon means a folder or drive is given, so there is no PATH search.
  if (program.find_first_of("/\\:") != std::string_view::npos) return {std::string(program)};
  std::vector<std::string> names;
  if (has_extension(program)) {
    names.emplace_back(program);
  } else {
    names.push_back(std::string(program) + ".com");
    names.push_back(std::string(program) + ".exe");
  }
  std::vector<std::string> out;
  std::size_t pos = 0;
  // The test is <= so that the entry after the last ';' is handled too; an empty value yields one
  // empty entry, which is skipped.
  while (pos <= path_value.size()) {
    std::size_t end = path_value.find(';', pos);
    if (end == std::string_view::npos) end = path_value.size();
    std::string dir;
    // Quote characters are dropped anywhere in the entry, not only at its ends.
    for (char c : path_value.substr(pos, end - pos)) {
      if (c != '"') dir += c;
    }
    pos = end + 1;
    // An empty or relative entry would mean the current folder (or drive).
    if (dir.empty() || !is_absolute_windows_folder(dir)) continue;
    // A separator is added only if missing: PATH "C:\Tools;D:\x\" with "git" gives
    // C:\Tools\git.com, C:\Tools\git.exe, D:\x\git.com, D:\x\git.exe.
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    for (const auto& name : names) out.push_back(dir + name);
  }
  return out;
}

}  // namespace tessary::platform
