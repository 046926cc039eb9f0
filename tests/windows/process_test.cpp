// The Windows process runner, run for real (under Wine on the build machine): quoting
// read back through the system's CommandLineToArgvW, both pipes drained at once, exit
// codes, no console window, standard input from NUL, the PATH search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "support.h"

namespace tessary::platform {
namespace {

using wintest::exe_dir;
using wintest::utf8;

std::string fake_tool() { return utf8(exe_dir()) + "\\fake_tool.exe"; }

Result<ProcessOutcome> run_fake(std::vector<std::string> args, bool capture = true) {
  return run_process({fake_tool(), std::move(args), capture});
}

std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at = bytes.find('\0'); at != std::string::npos; at = bytes.find('\0', start)) {
    out.push_back(bytes.substr(start, at - start));
    start = at + 1;
  }
  return out;
}

TEST(ProcessWin, ArgumentsSurviveTheRoundTripThroughCommandLineToArgvW) {
  const std::vector<std::vector<std::string>> cases = {
      {"plain", "two words", ""},
      {"c\\\"d", "\"quoted\"", "a\\\\\\\"b"},
      {"trailing\\", "two\\\\", "x y\\"},
      {"tab\there", "line\nbreak", " leading and trailing "},
      {"%PATH%", "^&|<>()", "!bang!"},
      {"中文 参数", "ünïcödé", "emoji \xF0\x9F\x98\x80"},
      {"HKCR\\ms-windows-store", "url.dll,FileProtocolHandler",
       "https://store.example.test/detail/9plm9xgg6vks?hl=zh-CN&gl=CN"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> call = {"args"};
    call.insert(call.end(), args.begin(), args.end());
    const auto outcome = run_fake(call);
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_EQ(outcome->exit_code, 0);
    EXPECT_EQ(split_nul(outcome->out), args);
  }
}

TEST(ProcessWin, BothPipesAreDrainedAtOnce) {
  // Far more than a pipe buffer on each stream: a runner reading one pipe after the other
  // would wait forever for a child blocked on the other. What is kept is capped, the rest
  // read and dropped, and the cut is marked.
  constexpr std::size_t kSize = 3 * 1024 * 1024 + 123;
  const auto outcome = run_fake({"flood", std::to_string(kSize)});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_EQ(outcome->out, std::string(platform::kMaxCapturedBytes, 'o'));
  EXPECT_EQ(outcome->err, std::string(platform::kMaxCapturedBytes, 'e'));
  EXPECT_TRUE(outcome->out_cut);
  EXPECT_TRUE(outcome->err_cut);
}

TEST(ProcessWin, ExitCodesComeBackAsTheyAre) {
  for (const int code : {0, 1, 42, 255, 256, 70000}) {
    const auto outcome = run_fake({"exit", std::to_string(code)});
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_EQ(outcome->exit_code, code);
  }
}

TEST(ProcessWin, ChildHasNoConsoleWindowAndReadsNothingFromStandardInput) {
  const auto console = run_fake({"console"});
  ASSERT_TRUE(console.ok()) << console.error().message;
  // CREATE_NO_WINDOW: a console of the child's own, without a window, not the runner's.
  EXPECT_EQ(console->out, "1 no window");

  const auto input = run_fake({"stdin"});
  ASSERT_TRUE(input.ok()) << input.error().message;
  EXPECT_EQ(input->out, "0");
}

TEST(ProcessWin, UncapturedOutputIsDiscardedButTheExitCodeKept) {
  const auto outcome = run_fake({"flood", "100000"}, false);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(outcome->out, "");
  EXPECT_EQ(outcome->err, "");
  const auto failing = run_fake({"exit", "7"}, false);
  ASSERT_TRUE(failing.ok());
  EXPECT_EQ(failing->exit_code, 7);
}

TEST(ProcessWin, BareNamesAreFoundOnPathWithExeAddedAndMissingOnesFail) {
  wintest::TempDir tools;
  wintest::install_fake(tools.path(), L"fake_tool.exe");
  wintest::ScopedEnv path("PATH", "C:\\does-not-exist;;\"" + utf8(tools.path()) + "\"");

  const auto found = run_process({"fake_tool", {"exit", "3"}, true});
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(found->exit_code, 3);

  const auto missing = run_process({"no-such-tool", {}, true});
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().message.empty());

  const auto not_a_program = tools.sub(L"broken.exe");
  ASSERT_TRUE(wintest::write_file(not_a_program, "not a program"));
  const auto broken = run_process({utf8(not_a_program), {}, true});
  ASSERT_FALSE(broken.ok());
  EXPECT_FALSE(broken.error().message.empty());
}

}  // namespace
}  // namespace tessary::platform
