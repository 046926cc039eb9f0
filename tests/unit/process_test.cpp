#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/fake_tools.h"

namespace tessary::platform {
namespace {
using testing::Calls;
using testing::FakeBehavior;
using testing::FakeTools;
using testing::ScopedPath;

class ProcessTest : public ::testing::Test {
 protected:
  FakeTools tools;
  ScopedPath path{tools.dir().string()};
};

std::size_t open_fd_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(ProcessTest, ReportsExitCodesAndSignalsAsOutcomes) {
  struct Case { std::string script; int exit_code; int expected; };
  const Case cases[] = {
      {"", 0, 0},
      {"", 3, 3},
      {"", 255, 255},
      {"kill -KILL $$", 0, 128 + 9},
      {"kill -TERM $$", 0, 128 + 15},
  };
  for (const auto& c : cases) {
    tools.add("tool", {.exit_code = c.exit_code, .script = c.script});
    for (bool capture : {false, true}) {
      auto r = run_process({.program = "tool", .args = {}, .capture_output = capture});
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->exit_code, c.expected) << c.script << " exit " << c.exit_code;
    }
  }
}

TEST_F(ProcessTest, StartFailureIsAnErrorWithTheSystemText) {
  tools.add("not-executable", {.executable = false});
  struct Case { std::string program; std::string text; };
  const Case cases[] = {
      {"no-such-program", "No such file or directory"},
      {(tools.dir() / "missing").string(), "No such file or directory"},
      {"not-executable", "Permission denied"},
      {(tools.dir() / "not-executable").string(), "Permission denied"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = run_process({.program = c.program, .args = {"x"}, .capture_output = true});
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error().message, c.text) << c.program;
  }
}

TEST_F(ProcessTest, PassesArgumentsVerbatimWithoutAShell) {
  tools.add("tool");
  const std::vector<std::string> args = {
      "two words", "it's \"quoted\"", "a;b && c | d", "$(touch pwned)", "`id`", "*", "",
      "line\nbreak", "ccswitch://v1/import?resource=provider&app=claude", "中文"};
  auto r = run_process({.program = "tool", .args = args});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(tools.calls("tool"), Calls{args});
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(ProcessTest, CapturesBothStreamsOnlyWhenAsked) {
  using namespace std::string_literals;
  // The child also reads its standard input, which must be empty rather than ours.
  tools.add("tool", {.exit_code = 1, .out = "out\0bytes\n"s, .err = "err text\n", .script = "cat"});
  auto captured = run_process({.program = "tool", .args = {}, .capture_output = true});
  ASSERT_TRUE(captured.ok());
  EXPECT_EQ(captured->exit_code, 1);
  EXPECT_EQ(captured->out, "out\0bytes\n"s);
  EXPECT_EQ(captured->err, "err text\n");

  auto discarded = run_process({.program = "tool", .args = {}, .capture_output = false});
  ASSERT_TRUE(discarded.ok());
  EXPECT_EQ(discarded->exit_code, 1);
  EXPECT_EQ(discarded->out, "");
  EXPECT_EQ(discarded->err, "");
}

TEST_F(ProcessTest, DrainsMegabytesOnBothStreamsWithoutDeadlock) {
  // Each stream gets far more than a pipe holds, alternating, so reading one stream to
  // its end before the other would block both processes for ever.
  tools.add("tool", {.script = "for i in 1 2 3; do head -c 3000000 /dev/zero | tr '\\0' e >&2; "
                               "head -c 3000000 /dev/zero | tr '\\0' o; done"});
  auto r = run_process({.program = "tool", .args = {}, .capture_output = true});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, std::string(9000000, 'o'));
  EXPECT_EQ(r->err, std::string(9000000, 'e'));
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignalsWhateverTheCallerSet) {
  // The HTTP library may ignore SIGPIPE process-wide for a while and threads block
  // signals; a child must not inherit either.
  tools.add("tool", {.script = "exec grep -E '^Sig(Blk|Ign)' /proc/self/status"});
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  auto r = run_process({.program = "tool", .args = {}, .capture_output = true});
  std::signal(SIGPIPE, old_pipe);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_TRUE(r.ok());
  auto mask = [&](const std::string& field) {
    auto at = r->out.find(field + ":\t");
    return at == std::string::npos ? ~0ull : std::stoull(r->out.substr(at + field.size() + 2, 16), nullptr, 16);
  };
  EXPECT_EQ(mask("SigBlk") & (1ull << (SIGTERM - 1)), 0u) << r->out;
  EXPECT_EQ(mask("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << r->out;
}

TEST_F(ProcessTest, LeavesNoDescriptorOpenInTheCaller) {
  tools.add("tool", {.out = "x", .err = "y"});
  tools.add("not-executable", {.executable = false});
  const std::size_t before = open_fd_count();
  for (int i = 0; i < 5; ++i) {
    (void)run_process({.program = "tool", .args = {}, .capture_output = true});
    (void)run_process({.program = "tool", .args = {}, .capture_output = false});
    (void)run_process({.program = "not-executable", .args = {}, .capture_output = true});
  }
  EXPECT_EQ(open_fd_count(), before);
}

// Waits until `file` holds a pid (bounded) and returns it, or -1.
pid_t read_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(file);
    pid_t pid = -1;
    if (in >> pid) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// True while `pid` runs (a zombie waiting to be reaped has ended), false once it has
// ended, waiting a bounded while for it to go.
bool still_running(pid_t pid, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    const bool running = close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    if (!running || std::chrono::steady_clock::now() >= until) return running;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(ProcessTest, EndingChildrenEndsRunningToolsWithWhatTheyStartedButNotWhatEndedToolsLeft) {
  // An opener that hands over to an application and ends; a tool that starts a helper of
  // its own and waits, holding the output pipe that the runner drains.
  tools.add("opener", {.script = "sleep 300 & echo $! > \"$FAKE_DATA/launched\""});
  tools.add("tool", {.script = "sleep 300 & echo $! > \"$FAKE_DATA/helper\"; echo $$ > \"$FAKE_DATA/tool\"; sleep 300"});
  ASSERT_TRUE(run_process({.program = "opener", .args = {}}).ok());
  const pid_t launched = read_pid(tools.data() / "launched");

  std::optional<Result<ProcessOutcome>> outcome;
  std::thread runner([&] { outcome = run_process({.program = "tool", .args = {}, .capture_output = true}); });
  const pid_t tool = read_pid(tools.data() / "tool");
  const pid_t helper = read_pid(tools.data() / "helper");
  ASSERT_GT(tool, 0);
  ASSERT_GT(helper, 0);

  end_child_processes(false);
  runner.join();  // returns at once; without the ending, only after five minutes
  ASSERT_TRUE(outcome && outcome->ok());
  EXPECT_EQ((*outcome)->exit_code, 128 + SIGKILL);
  EXPECT_FALSE(still_running(tool, std::chrono::seconds(10)));
  EXPECT_FALSE(still_running(helper, std::chrono::seconds(10)));
  // What an ended opener launched is the customer's application now: it stays.
  ASSERT_GT(launched, 0);
  EXPECT_TRUE(still_running(launched));
  ::kill(launched, SIGKILL);

  // Refusing: nothing starts any more.
  end_child_processes(true);
  const auto refused = run_process({.program = "opener", .args = {}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(tools.calls("opener").size(), 1u);
}

}  // namespace
}  // namespace tessary::platform
