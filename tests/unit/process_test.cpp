#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/program_search.h"

#include "support/fake_tools.h"
#include "support/matchers.h"

namespace tessary::platform {
namespace {
using test::Calls;
using test::FakeBehavior;
using test::FakeTools;
using test::ScopedPath;
using test::HasError;
using test::IsOk;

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
      ASSERT_THAT(r, IsOk());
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
    EXPECT_THAT(r, HasError(c.text)) << c.program;
  }
}

TEST_F(ProcessTest, PassesArgumentsVerbatimWithoutAShell) {
  tools.add("tool");
  const std::vector<std::string> args = {
      "two words", "it's \"quoted\"", "a;b && c | d", "$(touch pwned)", "`id`", "*", "",
      "line\nbreak", "ccswitch://v1/import?resource=provider&app=claude", "中文"};
  auto r = run_process({.program = "tool", .args = args});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(tools.calls("tool"), Calls{args});
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(ProcessTest, CapturesBothStreamsOnlyWhenAsked) {
  using namespace std::string_literals;
  // The child also reads its standard input, which must be empty rather than ours.
  tools.add("tool", {.exit_code = 1, .out = "out\0bytes\n"s, .err = "err text\n", .script = "cat"});
  auto captured = run_process({.program = "tool", .args = {}, .capture_output = true});
  ASSERT_THAT(captured, IsOk());
  EXPECT_EQ(captured->exit_code, 1);
  EXPECT_EQ(captured->out, "out\0bytes\n"s);
  EXPECT_EQ(captured->err, "err text\n");

  auto discarded = run_process({.program = "tool", .args = {}, .capture_output = false});
  ASSERT_THAT(discarded, IsOk());
  EXPECT_EQ(discarded->exit_code, 1);
  EXPECT_EQ(discarded->out, "");
  EXPECT_EQ(discarded->err, "");
}

TEST_F(ProcessTest, DrainsMegabytesOnBothStreamsWithoutDeadlockKeepingTheCap) {
  // Each stream gets far more than a pipe holds, alternating, so reading one stream to
  // its end before the other would block both processes for ever. What is kept stops at
  // the cap, and the stream says so; a stream within the cap is whole and not marked.
  tools.add("tool", {.script = "for i in 1 2 3; do head -c 3000000 /dev/zero | tr '\\0' e >&2; "
                               "head -c 3000000 /dev/zero | tr '\\0' o; done"});
  auto r = run_process({.program = "tool", .args = {}, .capture_output = true});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, std::string(kMaxCapturedBytes, 'o'));
  EXPECT_EQ(r->err, std::string(kMaxCapturedBytes, 'e'));
  EXPECT_TRUE(r->out_cut && r->err_cut);

  tools.add("exact", {.script = "head -c 1048576 /dev/zero | tr '\\0' o; echo -n e >&2"});
  r = run_process({.program = "exact", .args = {}, .capture_output = true});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->out.size(), kMaxCapturedBytes);
  EXPECT_FALSE(r->out_cut || r->err_cut);
  EXPECT_EQ(r->err, "e");
}

TEST_F(ProcessTest, ChildPastItsTimeLimitIsKilledWithWhatItStarted) {
  // A stuck tool (and a helper it left behind holding the output pipe) is ended at the
  // limit; the outcome says so. Within its limit a tool is left alone.
  tools.add("stuck", {.script = "sleep 30 & echo helper $! > \"$FAKE_DATA/helper\"; sleep 30"});
  for (bool capture : {true, false}) {
    const auto started = std::chrono::steady_clock::now();
    auto r = run_process({.program = "stuck", .args = {}, .capture_output = capture,
                          .time_limit = std::chrono::milliseconds(300)});
    ASSERT_THAT(r, IsOk());
    EXPECT_TRUE(r->timed_out) << capture;
    EXPECT_EQ(r->exit_code, 128 + SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    const std::string helper = test::read_file(tools.data() / "helper");
    ASSERT_EQ(helper.rfind("helper ", 0), 0u);
    const pid_t helper_pid = std::stoi(helper.substr(7));
    // Killed means gone or a zombie waiting for whoever inherited it.
    auto running = [&] {
      const std::string stat = test::read_file("/proc/" + std::to_string(helper_pid) + "/stat");
      const auto close = stat.rfind(')');
      return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
    };
    for (int i = 0; i < 100 && running(); ++i) ::usleep(10000);
    EXPECT_FALSE(running()) << "helper still running";
  }
  tools.add("quick", {.out = "done"});
  auto r = run_process({.program = "quick", .args = {}, .capture_output = true,
                        .time_limit = std::chrono::seconds(30)});
  ASSERT_THAT(r, IsOk());
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "done");
}

TEST_F(ProcessTest, ChildGetsOnlyTheStandardDescriptors) {
  // A descriptor opened without close-on-exec (as a library on another thread may do
  // for a socket) must not reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  tools.add("fds", {.script = "ls /proc/self/fd | sort -n | tr '\\n' ' '"});
  auto r = run_process({.program = "fds", .args = {}, .capture_output = true});
  ::close(leaked);
  ASSERT_THAT(r, IsOk());
  // 0-2, plus the one ls itself holds open on /proc/self/fd.
  std::vector<int> fds;
  std::istringstream in(r->out);
  for (int fd; in >> fd;) fds.push_back(fd);
  ASSERT_GE(fds.size(), 3u) << r->out;
  EXPECT_EQ(std::vector<int>(fds.begin(), fds.begin() + 3), (std::vector<int>{0, 1, 2}));
  EXPECT_LE(fds.size(), 4u) << r->out;
}

TEST(ProgramSearch, OnlyAbsolutePathFoldersAreSearched) {
  // "" and "." and "bin" would mean the current folder: a program dropped there must not
  // stand in for a system tool.
  EXPECT_EQ(posix_program_candidates("codesign", ":.:bin:/usr/bin:/opt/x/:"),
            (std::vector<std::string>{"/usr/bin/codesign", "/opt/x/codesign"}));
  EXPECT_EQ(posix_program_candidates("./codesign", "/usr/bin"), (std::vector<std::string>{"./codesign"}));
  EXPECT_TRUE(posix_program_candidates("tool", "").empty());

  FakeTools tools;
  tools.add("tool", {.out = "from the current folder"});
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(tools.dir());
  for (const char* path : {"", ".", ":/nonexistent", "./"}) {
    ScopedPath p(path);
    auto r = run_process({.program = "tool", .args = {}, .capture_output = true});
    EXPECT_FALSE(r.ok()) << "PATH=" << path;
  }
  std::filesystem::current_path(cwd);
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
  ASSERT_THAT(r, IsOk());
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
  ASSERT_THAT(run_process({.program = "opener", .args = {}}), IsOk());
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
