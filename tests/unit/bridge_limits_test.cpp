// The bridge under abuse, at the level where the page's message text is parsed (the
// router) and the command handler runs: messages of tens of megabytes, JSON nested a
// hundred thousand levels deep, a flood of calls, and thousands of calls stalled on the
// network. Every call is answered exactly
// once, with a result or a clear rejection; nothing crashes or hangs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "commands/commands.h"
#include "shell/router.h"

namespace tessary::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kToken[] = "bridge-token";
constexpr char kSystemInfo[] = R"({"os":"macos","arch":"x86_64","diskFreeGb":2.0})";

class StillWindow final : public WindowControl {
 public:
  Status minimize() override { return {}; }
  Status close() override { return {}; }
  Status start_dragging() override { return {}; }
  Status toggle_maximize() override { return {}; }
  Status set_focus() override { return {}; }
  bool is_maximized() override { return false; }
};

// Collects answers by call number and lets the test wait for all of them.
class Answers {
 public:
  explicit Answers(std::size_t n) : count_(n, 0), replies_(n) {}

  Responder responder(std::size_t i) {
    return [this, i](Reply r) {
      std::lock_guard lock(mu_);
      ++count_[i];
      replies_[i] = std::move(r);
      ++total_;
      cv_.notify_all();
    };
  }
  // True when every call has been answered (a bound against hanging, not a speed test).
  bool wait_all(std::chrono::seconds bound = 120s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return total_ >= count_.size(); });
  }
  int count(std::size_t i) {
    std::lock_guard lock(mu_);
    return count_[i];
  }
  Reply reply(std::size_t i) {
    std::lock_guard lock(mu_);
    return replies_[i];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> count_;
  std::vector<Reply> replies_;
  std::size_t total_ = 0;
};

class BridgeLimits : public ::testing::Test {
 protected:
  BridgeLimits() : handler_(context(), 4), router_(window_, [this](Call c) { return handler_.handle(std::move(c)); },
                                                   nullptr, options()) {}

  static AppContext context() {
    AppContext ctx;
    // A closed loopback port: the checks fail at once, without leaving the machine.
    ctx.checks.default_endpoint = "http://127.0.0.1:9/v1";
    ctx.checks.http.total_timeout = 5s;
    ctx.system_info = [] { return Result<SystemInfo>(SystemInfo{"macos", "x86_64", 2.0}); };
    return ctx;
  }
  static RouterOptions options() {
    RouterOptions o;
    o.token = kToken;
    return o;
  }

  static std::string message(const std::string& cmd, const std::string& args_text) {
    return R"({"token":")" + std::string(kToken) + R"(","cmd":)" + json(cmd).dump() + R"(,"args":)" + args_text + "}";
  }

  // Sends each message and returns the answers once all have come.
  std::vector<Reply> send_all(const std::vector<std::string>& messages) {
    Answers answers(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) router_.receive(messages[i], answers.responder(i));
    EXPECT_TRUE(answers.wait_all());
    std::vector<Reply> out;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(answers.count(i), 1) << "call " << i;
      out.push_back(answers.reply(i));
    }
    return out;
  }

  StillWindow window_;
  CommandHandler handler_;
  Router router_;
};

// The checks wait far longer than any test: only closing the servers ends a stalled call.
AppContext stalling_context() {
  AppContext ctx;
  ctx.checks.default_endpoint = "http://127.0.0.1:9/v1";
  ctx.checks.http.total_timeout = 600s;
  ctx.system_info = [] { return Result<SystemInfo>(SystemInfo{"macos", "x86_64", 2.0}); };
  return ctx;
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
  std::string s;
  s.reserve(depth * 6 + 2);
  for (std::size_t i = 0; i < depth; ++i) s += R"({"a":)";
  s += "1";
  s.append(depth, '}');
  return s;
}

std::string rejection(const Reply& r) {
  EXPECT_FALSE(r.ok) << r.json;
  const json text = json::parse(r.json, nullptr, false);
  EXPECT_TRUE(text.is_string()) << r.json.substr(0, 200);
  return text.is_string() ? text.get<std::string>() : std::string();
}

TEST_F(BridgeLimits, LargeArgumentsAreAnsweredWithAResultOrAClearError) {
  // Just under the message limit: read and answered as usual.
  const std::string big_json = '"' + std::string(MAX_MESSAGE_BYTES - 200, 'k') + '"';
  // Tens of megabytes: refused whole before anything is parsed.
  const std::string huge_json = '"' + std::string(24u * 1024 * 1024, 'k') + '"';
  const auto replies = send_all({
      message("get_system_info", R"({"blob":)" + big_json + "}"),
      message("validate_api_key", R"({"apiKey":)" + big_json + "}"),
      message("test_connection", R"({"endpoint":)" + big_json + R"(,"apiKey":"k"})"),
      message("validate_api_key", R"({"apiKey":42})" + std::string(MAX_MESSAGE_BYTES - 200, ' ')),
      message("get_system_info", R"({"blob":)" + huge_json + "}"),
      message("validate_api_key", R"({"apiKey":)" + huge_json + "}"),
  });
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(replies[0].json, kSystemInfo);
  EXPECT_EQ(rejection(replies[1]), "无法连接到 API 服务器");
  EXPECT_EQ(rejection(replies[2]), "无法连接到 API 端点");
  EXPECT_EQ(rejection(replies[3]).rfind("invalid args `apiKey` for command `validate_api_key`: ", 0), 0u);
  EXPECT_EQ(rejection(replies[4]), "invalid call");
  EXPECT_EQ(rejection(replies[5]), "invalid call");
}

TEST_F(BridgeLimits, JsonNestedAHundredThousandLevelsIsAnsweredNotFatal) {
  constexpr std::size_t kDepth = 100000;
  const std::string arrays = nested_arrays(kDepth);
  const std::string objects = nested_objects(kDepth);
  const auto replies = send_all({
      // Ignored extra argument: the command answers normally.
      message("get_system_info", R"({"deep":)" + arrays + "}"),
      message("get_system_info", R"({"deep":)" + objects + "}"),
      // The deep value where a string is due: a type rejection.
      message("validate_api_key", R"({"apiKey":)" + arrays + "}"),
      message("test_connection", R"({"endpoint":)" + objects + R"(,"apiKey":"k"})"),
      // The whole message deep, or deep and cut short: not a call at all.
      arrays,
      std::string(kDepth, '['),
      message("get_system_info", std::string(kDepth, '{')),
      // Deep arguments of a shell operation.
      message("shell:window.title", arrays),
  });
  EXPECT_EQ(replies[0].json, kSystemInfo);
  EXPECT_EQ(replies[1].json, kSystemInfo);
  EXPECT_EQ(rejection(replies[2]), "invalid args `apiKey` for command `validate_api_key`: invalid type: array, expected a string");
  EXPECT_EQ(rejection(replies[3]).rfind("invalid args `endpoint` for command `test_connection`: ", 0), 0u);
  EXPECT_EQ(rejection(replies[4]), "invalid call");
  EXPECT_EQ(rejection(replies[5]), "invalid call");
  EXPECT_EQ(rejection(replies[6]), "invalid call");
  EXPECT_TRUE(replies[7].ok);
}

TEST_F(BridgeLimits, AFloodOfCallsIsAnsweredEveryOneExactlyOnce) {
  constexpr std::size_t kCalls = 5000;
  std::vector<std::string> messages;
  messages.reserve(kCalls);
  for (std::size_t i = 0; i < kCalls; ++i) {
    switch (i % 5) {
      case 0: messages.push_back(message("get_system_info", "{}")); break;
      case 1: messages.push_back(message("validate_api_key", "{}")); break;
      case 2: messages.push_back(message("no_such_command_" + std::to_string(i), "{}")); break;
      case 3: messages.push_back(message("shell:window.is_resizable", "{}")); break;
      case 4: messages.push_back(R"({"cmd":"get_system_info","args":{}})"); break;  // no token
    }
  }
  const auto replies = send_all(messages);
  for (std::size_t i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    switch (i % 5) {
      case 0: EXPECT_EQ(replies[i].json, kSystemInfo); break;
      case 1:
        EXPECT_EQ(rejection(replies[i]),
                  "invalid args `apiKey` for command `validate_api_key`: command validate_api_key missing required key apiKey");
        break;
      case 2: EXPECT_EQ(rejection(replies[i]), "Command no_such_command_" + std::to_string(i) + " not found"); break;
      case 3: EXPECT_EQ(replies[i].json, "false"); break;
      case 4: EXPECT_EQ(rejection(replies[i]), "invalid call"); break;
    }
    if (::testing::Test::HasFailure()) break;  // one broken call is enough to read
  }
}

// A loopback server that lets the kernel accept connections (up to its backlog) and never
// reads or answers: every request sent to it stalls until the client's time limit.
class StalledServer {
 public:
  StalledServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd_, 4096), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  ~StalledServer() { close(); }
  // Connections waiting in the accept queue (Linux reports it for a listening socket).
  std::size_t waiting() const {
    tcp_info info{};
    socklen_t len = sizeof info;
    return ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 ? info.tcpi_unacked : 0;
  }
  // Resets every waiting connection: the stalled calls fail at once.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// Calls waiting on the network hold up no other command, however many there are. The
// figures (the unrelated call's answer time, memory growth) are printed for
// bench/stalled_calls.sh, which holds them to their goals; this test holds the behaviour.
TEST(StalledCalls, ThousandsOfWaitingCallsHoldUpNoOtherCommand) {
  constexpr std::size_t kStalled = 2000;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;  // one descriptor per stalled call
  ::setrlimit(RLIMIT_NOFILE, &files);
  StalledServer servers[2];
  AppContext ctx = stalling_context();
  CommandHandler handler(std::move(ctx), 2);

  const std::size_t rss_before = resident_kib();
  Answers stalled(kStalled);
  for (std::size_t i = 0; i < kStalled; ++i) {
    const json args = {{"endpoint", servers[i % 2].url()}, {"apiKey", "sk-stalled"}};
    ASSERT_TRUE(handler.handle(Call{"test_connection", args, stalled.responder(i), nullptr}));
  }
  // Every call has connected and sent its request; none will be answered.
  const auto connect_bound = std::chrono::steady_clock::now() + 60s;
  while (servers[0].waiting() + servers[1].waiting() < kStalled && std::chrono::steady_clock::now() < connect_bound) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(servers[0].waiting() + servers[1].waiting(), kStalled);
  std::this_thread::sleep_for(200ms);  // the requests are out; the callers wait for answers

  // An unrelated command still answers at once. (With a fixed set of workers it waits for
  // the stalled calls' time limit, minutes here.)
  Answers other(1);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(handler.handle(Call{"get_system_info", json::object(), other.responder(0), nullptr}));
  ASSERT_TRUE(other.wait_all(30s));
  const auto answered_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_EQ(other.reply(0).json, kSystemInfo);
  const std::size_t rss_stalled = resident_kib();
  std::printf("stalled-calls: %zu stalled, unrelated answer %.1f ms, memory growth %.1f MB\n", kStalled, answered_ms,
              (static_cast<double>(rss_stalled) - static_cast<double>(rss_before)) / 1024.0);
  std::fflush(stdout);

  // The servers go away: every stalled call is answered, once, with the connection error.
  for (auto& s : servers) s.close();
  ASSERT_TRUE(stalled.wait_all(60s));
  for (std::size_t i = 0; i < kStalled; ++i) {
    ASSERT_EQ(stalled.count(i), 1) << i;
    ASSERT_EQ(stalled.reply(i).json, "\"无法连接到 API 端点\"") << i;
  }
}

}  // namespace
}  // namespace tessary::shell
