// The bridge under abuse, at the level where the page's message text is parsed (the
// router) and the command handler runs: arguments of tens of megabytes, JSON nested a
// hundred thousand levels deep, and a flood of calls. Every call is answered exactly
// once, with a result or a clear rejection; nothing crashes or hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "lib/commands.h"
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
    return R"({"cmd":)" + json(cmd).dump() + R"(,"token":")" + kToken + R"(","args":)" + args_text + "}";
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

TEST_F(BridgeLimits, ArgumentsOfTensOfMegabytesAreAnsweredWithAResultOrAClearError) {
  const std::string big_json = '"' + std::string(24u * 1024 * 1024, 'k') + '"';
  const auto replies = send_all({
      message("get_system_info", R"({"blob":)" + big_json + "}"),
      message("validate_api_key", R"({"apiKey":)" + big_json + "}"),
      message("test_connection", R"({"endpoint":)" + big_json + R"(,"apiKey":"k"})"),
      message("validate_api_key", R"({"apiKey":42})" + std::string(1024 * 1024, ' ')),
  });
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(replies[0].json, kSystemInfo);
  EXPECT_EQ(rejection(replies[1]), "无法连接到 API 服务器");
  EXPECT_EQ(rejection(replies[2]), "无法连接到 API 端点");
  EXPECT_EQ(rejection(replies[3]).rfind("invalid args `apiKey` for command `validate_api_key`: ", 0), 0u);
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

}  // namespace
}  // namespace tessary::shell
