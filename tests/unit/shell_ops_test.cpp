// The shell's own operations and the routing of the page's calls.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/router.h"
#include "shell/shell_ops.h"

namespace tessary::shell {
namespace {

using nlohmann::json;

// Only the seven exact "shell:window.<op>" names map to an operation. Matching is exact and
// case-sensitive, so a trailing space or upper case is refused. Anything that does not start with
// the exact lower-case "shell:" is not_shell and is left to the backend handler;
// "Shell:window.close" is such a case.
TEST(ShellOps, ClassifiesGrantedOperationsAndRefusesTheRest) {
  struct Case {
    const char* name;
    ShellOp op;
  };
  const Case cases[] = {
      {"shell:window.minimize", ShellOp::minimize},
      {"shell:window.close", ShellOp::close},
      {"shell:window.start_dragging", ShellOp::start_dragging},
      {"shell:window.toggle_maximize", ShellOp::toggle_maximize},
      {"shell:window.set_focus", ShellOp::set_focus},
      {"shell:window.title", ShellOp::title},
      {"shell:window.is_maximized", ShellOp::is_maximized},
      {"shell:window.set_title", ShellOp::not_allowed},
      {"shell:window.set_size", ShellOp::not_allowed},
      {"shell:fs.read_file", ShellOp::not_allowed},
      {"shell:shell.execute", ShellOp::not_allowed},
      {"shell:window.close ", ShellOp::not_allowed},
      {"shell:WINDOW.CLOSE", ShellOp::not_allowed},
      {"shell:", ShellOp::not_allowed},
      {"shell:bench.ready", ShellOp::not_allowed},  // only for benchmark runs
      {"get_system_info", ShellOp::not_shell},
      {"window.close", ShellOp::not_shell},
      {"Shell:window.close", ShellOp::not_shell},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_shell_op(c.name), c.op) << c.name;
  EXPECT_EQ(classify_shell_op("shell:bench.ready", true), ShellOp::bench_ready);
}

// A window that records what was asked of it.
struct FakeWindow : WindowControl {
  // Points at the fixture's log_, so window actions and router answers land in one sequence whose
  // order the tests compare.
  std::vector<std::string>* log;
  std::optional<std::string> fail;
  explicit FakeWindow(std::vector<std::string>* l) : log(l) {}
  // The name is logged before the failure check, so a failing operation still shows in the log as
  // attempted.
  Status op(const char* name) {
    log->push_back(name);
    if (fail) return make_error(*fail);
    return {};
  }
  Status minimize() override { return op("minimize"); }
  Status close() override { return op("close"); }
  Status start_dragging() override { return op("start_dragging"); }
  Status toggle_maximize() override { return op("toggle_maximize"); }
  Status set_focus() override { return op("set_focus"); }
  // Answers without logging, so a query never shows up in the logged sequences.
  bool is_maximized() override { return false; }
};

// Members are initialised in declaration order: log_ must exist before window_ takes its address,
// and window_ before router_ takes it. Options give the window label "main", the title, and the
// token "secret" that every call must lead with.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest()
      : window_(&log_),
        router_(
            window_,
            [this](Call call) {
              if (call.name != "get_system_info") return false;
              log_.push_back("command " + call.name + " " + call.args.dump());
              // The handler responds before returning, so post() sees the answer while receive()
              // is still running.
              call.respond(Reply{true, R"({"os":"linux"})"});
              return true;
            },
            nullptr, RouterOptions{WindowSettings{.label = "main", .title = "Tessary 安装程序"}, "secret", false}) {}

  // Posts one call as the page would and returns the answer.
  Reply call(const std::string& cmd, json args = json::object(), std::string token = "secret") {
    // As the bridge script writes it: the token first.
    return post(R"({"token":)" + json(token).dump() + R"(,"cmd":)" + json(cmd).dump() + R"(,"args":)" + args.dump() +
                "}");
  }
  // Expects exactly one answer, given synchronously inside receive(). Each answer logs "answer" so
  // its order against window actions can be checked.
  Reply post(const std::string& message) {
    std::optional<Reply> answer;
    router_.receive(message, [&](Reply r) {
      EXPECT_FALSE(answer) << "answered twice";
      log_.push_back("answer");
      answer = std::move(r);
    });
    EXPECT_TRUE(answer) << "not answered";
    return answer.value_or(Reply{});
  }
  // Rejections carry their text as a JSON string literal; json::parse followed by comparison with
  // a std::string would fail on an object.
  static void expect_rejected(const Reply& r, const std::string& text) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(json::parse(r.json), text);  // a JSON string, never an object
  }

  std::vector<std::string> log_;
  FakeWindow window_;
  Router router_;
};

TEST_F(RouterTest, BackendCommandsGoToTheHandlerAndUnknownNamesAreNotFound) {
  const Reply r = call("get_system_info", {{"extra", 1}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, R"({"os":"linux"})");
  EXPECT_EQ(log_.front(), R"(command get_system_info {"extra":1})");

  // Command names are matched exactly: a suffix or different case is not found.
  expect_rejected(call("get_system_info2"), "Command get_system_info2 not found");
  expect_rejected(call("GET_SYSTEM_INFO"), "Command GET_SYSTEM_INFO not found");
}

TEST_F(RouterTest, ShellOperationsOutsideTheGrantAreRefusedWithoutSideEffects) {
  expect_rejected(call("shell:fs.read_file", {{"path", "/etc/passwd"}}), "Command shell:fs.read_file not allowed by ACL");
  expect_rejected(call("shell:bench.channel"), "Command shell:bench.channel not allowed by ACL");
  // Only the two answers are logged: neither the window nor the handler was touched.
  EXPECT_EQ(log_, (std::vector<std::string>{"answer", "answer"}));
}

TEST_F(RouterTest, WindowOperationsActOnTheNamedWindowOnly) {
  EXPECT_TRUE(call("shell:window.minimize", {{"label", "main"}}).ok);
  expect_rejected(call("shell:window.minimize", {{"label", "other"}}), "window not found");
  expect_rejected(call("shell:window.close", json::object()), "window not found");
  EXPECT_TRUE(call("shell:window.start_dragging").ok);
  EXPECT_TRUE(call("shell:window.toggle_maximize").ok);
  EXPECT_EQ(log_, (std::vector<std::string>{"minimize", "answer", "answer", "answer", "start_dragging", "answer",
                                            "toggle_maximize", "answer"}));
  // The title comes from WindowSettings, returned as a JSON string including its non-ASCII text.
  EXPECT_EQ(json::parse(call("shell:window.title").json), "Tessary 安装程序");
}

TEST_F(RouterTest, CloseAnswersBeforeTheWindowCloses) {
  const Reply r = call("shell:window.close", {{"label", "main"}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  // "answer" precedes "close": the reply is delivered first, then the window is closed.
  EXPECT_EQ(log_, (std::vector<std::string>{"answer", "close"}));
}

TEST_F(RouterTest, FailedWindowOperationIsARejectedCall) {
  window_.fail = "window not found";
  // The window's error message becomes the rejection text unchanged.
  expect_rejected(call("shell:window.start_dragging"), "window not found");
}

TEST_F(RouterTest, CallsWithoutTheScriptsTokenOrMalformedAreRefused) {
  expect_rejected(call("get_system_info", json::object(), "guess"), "invalid call");
  expect_rejected(post(R"({"cmd":"get_system_info","args":{}})"), "invalid call");
  expect_rejected(post("not json"), "invalid call");
  expect_rejected(post(R"({"cmd":42,"token":"secret"})"), "invalid call");
  expect_rejected(post(R"(["get_system_info"])"), "invalid call");
  // The token must lead, exactly as the bridge writes it: it is checked before parsing.
  expect_rejected(post(R"({"cmd":"get_system_info","args":{},"token":"secret"})"), "invalid call");
  // A space before "token" already breaks the literal prefix the token check expects.
  expect_rejected(post(R"({ "token":"secret","cmd":"get_system_info"})"), "invalid call");
  // The token is compared whole: a longer value that starts with "secret" is refused.
  expect_rejected(post(R"({"token":"secretx","cmd":"get_system_info"})"), "invalid call");
  expect_rejected(post(R"({"token":"secret")"), "invalid call");
  // Longer than any real call: refused whole, tokened or not, however it continues.
  const std::string filler(MAX_MESSAGE_BYTES, ' ');
  // The filler alone is MAX_MESSAGE_BYTES long, so a well-formed, correctly tokened call is pushed
  // over the limit.
  expect_rejected(post(R"({"token":"secret","cmd":"get_system_info","args":{}})" + filler), "invalid call");
  // No token, and over the limit with a run of '[' inside a string: both causes lead to the same
  // refusal.
  expect_rejected(post(R"({"cmd":"get_system_info","args":{"a":")" + std::string(MAX_MESSAGE_BYTES, '[') + "\"}}"),
                  "invalid call");
  // Only answers were logged, so none of the refused messages reached the handler.
  for (const auto& entry : log_) EXPECT_EQ(entry, "answer");  // the handler never ran

  // At the limit a call is still read.
  const std::string head = R"({"token":"secret","cmd":"get_system_info","args":{"pad":")";
  // head, the padding of MAX_MESSAGE_BYTES - head.size() - 3 'x', and the 3 closing characters
  // `"}}` add up to exactly MAX_MESSAGE_BYTES, which is accepted.
  EXPECT_TRUE(post(head + std::string(MAX_MESSAGE_BYTES - head.size() - 3, 'x') + "\"}}").ok);
}

// A lone UTF-16 surrogate (as a script's JSON.stringify writes it, \udXXX) reads as U+FFFD
// wherever it stands; a well-formed pair stays the character it encodes.
TEST_F(RouterTest, LoneSurrogatesReadAsTheReplacementCharacter) {
  struct Case {
    const char* message_tail;  // after {"token":"secret",
    const char* logged;        // what reached the command handler, or the rejection
    bool ok;
  };
  // "~" in `logged` stands for U+FFFD.
  const Case cases[] = {
      {R"("cmd":"get_system_info","args":{"x":"\ud800"}})", R"(command get_system_info {"x":"~"})", true},
      {R"("cmd":"get_system_info","args":{"\udfff":1}})", R"(command get_system_info {"~":1})", true},
      {R"("cmd":"get_system_info","args":{"x":"a\uDBFFb\ud83d"}})", R"(command get_system_info {"x":"a~b~"})", true},
      {R"("cmd":"get_system_info","args":{"x":"\ud83d\ude00 \\ud800 \udc00\ud800"}})",
       R"(command get_system_info {"x":"😀 \\ud800 ~~"})", true},
      {R"("cmd":"get_system_info\ud800","args":{}})", "Command get_system_info~ not found", false},
  };
  for (const auto& c : cases) {
    std::string logged = c.logged;
    // Replaces each "~" with the UTF-8 bytes EF BF BD of U+FFFD, so the expectations stay
    // readable.
    for (std::size_t at; (at = logged.find('~')) != std::string::npos;) logged.replace(at, 1, "\xEF\xBF\xBD");
    // Cleared per case so log_.front() is this case's handler entry.
    log_.clear();
    // Each tail is appended to the token prefix the router requires.
    const Reply r = post(std::string(R"({"token":"secret",)") + c.message_tail);
    if (c.ok) {
      EXPECT_TRUE(r.ok) << c.message_tail;
      ASSERT_FALSE(log_.empty());
      EXPECT_EQ(log_.front(), logged) << c.message_tail;
    } else {
      expect_rejected(r, logged);
    }
  }
}

}  // namespace
}  // namespace tessary::shell
