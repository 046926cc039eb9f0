#include "platform/win_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/matchers.h"

namespace tessary::platform {
namespace {
using test::IsOk;

// The C runtime's reading of the arguments after argv[0] (the CommandLineToArgvW rules):
// 2n backslashes before a quote give n and toggle quoting, 2n+1 give n and a literal
// quote, other backslashes are literal, blanks outside quotes separate arguments.
std::vector<std::string> parse_args(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    out.push_back(arg);
  }
}

TEST(WindowsArgQuoting, WritesEachArgumentSoTheRuntimeReadsItBack) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"install", "install"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // trailing backslash before the closing quote
      {"C:\\dir\\", "C:\\dir\\"},                            // no quotes needed: kept as is
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},                    // two backslashes then a quote
      {"\\\\server\\share", "\\\\server\\share"},
      {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
      {"https://h/detail/x?hl=zh-CN&gl=CN", "https://h/detail/x?hl=zh-CN&gl=CN"},
      {"微软 商店", "\"微软 商店\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_windows_arg(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(parse_args(quote_windows_arg(c.arg)), std::vector<std::string>{c.arg}) << c.arg;
  }
}

TEST(WindowsArgQuoting, CommandLineQuotesTheProgramAndKeepsArgumentsApart) {
  const std::vector<std::string> args = {"install", "", "a b", "x\\", "q\"", "end\\\\"};
  auto line = windows_command_line("C:\\Users\\李\\AppData\\Local\\Microsoft\\WindowsApps\\winget.exe", args);
  ASSERT_THAT(line, IsOk());
  const std::string prefix = "\"C:\\Users\\李\\AppData\\Local\\Microsoft\\WindowsApps\\winget.exe\" ";
  ASSERT_EQ(line->substr(0, prefix.size()), prefix);
  EXPECT_EQ(parse_args(line->substr(prefix.size())), args);

  EXPECT_FALSE(windows_command_line("bad\"name", {}).ok());
  EXPECT_FALSE(windows_command_line("reg", {std::string("a\0b", 3)}).ok());
}

TEST(WindowsProgramSearch, LooksOnlyInPathFoldersWithExecutableExtensions) {
  EXPECT_EQ(windows_program_candidates("winget", "C:\\Windows\\system32;;\"C:\\Apps\\\";D:\\x"),
            (std::vector<std::string>{"C:\\Windows\\system32\\winget.com", "C:\\Windows\\system32\\winget.exe",
                                      "C:\\Apps\\winget.com", "C:\\Apps\\winget.exe", "D:\\x\\winget.com",
                                      "D:\\x\\winget.exe"}));
  EXPECT_EQ(windows_program_candidates("rundll32.exe", "C:\\Windows\\system32"),
            (std::vector<std::string>{"C:\\Windows\\system32\\rundll32.exe"}));
  EXPECT_EQ(windows_program_candidates("C:\\a\\winget.exe", "C:\\b"),
            (std::vector<std::string>{"C:\\a\\winget.exe"}));
  EXPECT_EQ(windows_program_candidates("sub/tool", "C:\\b"), (std::vector<std::string>{"sub/tool"}));
  EXPECT_TRUE(windows_program_candidates("reg", "").empty());
  // "." or a folder relative to the current drive or folder would find a winget.com
  // dropped in the current folder: such entries are skipped.
  EXPECT_EQ(windows_program_candidates("winget", ".;tools;C:rel;\\rooted;\\\\?\\x;\\\\srv\\share\\bin"),
            (std::vector<std::string>{"\\\\srv\\share\\bin\\winget.com", "\\\\srv\\share\\bin\\winget.exe"}));
}

}  // namespace
}  // namespace tessary::platform
