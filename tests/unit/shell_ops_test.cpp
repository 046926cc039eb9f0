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
  std::vector<std::string>* log;
  std::optional<std::string> fail;
  explicit FakeWindow(std::vector<std::string>* l) : log(l) {}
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
  bool is_maximized() override { return false; }
};

class RouterTest : public ::testing::Test {
 protected:
  RouterTest()
      : window_(&log_),
        router_(
            window_,
            [this](Call call) {
              if (call.name != "get_system_info") return false;
              log_.push_back("command " + call.name + " " + call.args.dump());
              call.respond(Reply{true, R"({"os":"linux"})"});
              return true;
            },
            nullptr, RouterOptions{"secret", "main", "Tessary 安装程序", false, false, false}) {}

  // Posts one call as the page would and returns the answer.
  Reply call(const std::string& cmd, json args = json::object(), std::string token = "secret") {
    return post(json{{"cmd", cmd}, {"args", std::move(args)}, {"token", std::move(token)}}.dump());
  }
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

  expect_rejected(call("get_system_info2"), "Command get_system_info2 not found");
  expect_rejected(call("GET_SYSTEM_INFO"), "Command GET_SYSTEM_INFO not found");
}

TEST_F(RouterTest, ShellOperationsOutsideTheGrantAreRefusedWithoutSideEffects) {
  expect_rejected(call("shell:fs.read_file", {{"path", "/etc/passwd"}}), "Command shell:fs.read_file not allowed by ACL");
  expect_rejected(call("shell:bench.channel"), "Command shell:bench.channel not allowed by ACL");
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
  EXPECT_EQ(json::parse(call("shell:window.title").json), "Tessary 安装程序");
}

TEST_F(RouterTest, CloseAnswersBeforeTheWindowCloses) {
  const Reply r = call("shell:window.close", {{"label", "main"}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(log_, (std::vector<std::string>{"answer", "close"}));
}

TEST_F(RouterTest, FailedWindowOperationIsARejectedCall) {
  window_.fail = "window not found";
  expect_rejected(call("shell:window.start_dragging"), "window not found");
}

TEST_F(RouterTest, CallsWithoutTheScriptsTokenOrMalformedAreRefused) {
  expect_rejected(call("get_system_info", json::object(), "guess"), "invalid call");
  expect_rejected(post(R"({"cmd":"get_system_info","args":{}})"), "invalid call");
  expect_rejected(post("not json"), "invalid call");
  expect_rejected(post(R"({"cmd":42,"token":"secret"})"), "invalid call");
  expect_rejected(post(R"(["get_system_info"])"), "invalid call");
  for (const auto& entry : log_) EXPECT_EQ(entry, "answer");  // the handler never ran
}

}  // namespace
}  // namespace tessary::shell
