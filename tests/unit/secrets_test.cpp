// The API key leaves the process only as the Bearer header sent to the relay and inside
// the provider deep links handed to the opener. This suite runs the commands the page can
// call (checks, the whole run, and their failure paths) with a recognisable key, against
// loopback stand-ins for the relay and GitHub and fake macOS tools, and looks for the key
// in every answer, every progress record, every tool's argument list and everything the
// process wrote to its standard output and error.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <mutex>

#include "installer/deeplink.h"
#include "installer/run.h"
#include "commands/commands.h"
#include "support/test_env.h"
#include "support/fake_tools.h"
#include "support/http_server.h"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeBehavior;
using test::FakeTools;
using test::ScopedPath;
using test::TempDir;

constexpr char kKey[] = "sk-SECRET-canary-1234";
// The part that would survive a truncation or a partial quote.
constexpr char kCanary[] = "SECRET-canary";

// Sends what the process writes to file descriptors 1 and 2 into a file until text() is
// called, then puts the descriptors back.
class CapturedOutput {
 public:
  explicit CapturedOutput(const fs::path& file) : file_(file) {
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(fd_, 1);
    ::dup2(fd_, 2);
  }
  ~CapturedOutput() { restore(); }

  std::string text() {
    restore();
    return test::read_file(file_);
  }

 private:
  void restore() {
    if (fd_ < 0) return;
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    ::close(fd_);
    fd_ = -1;
  }

  fs::path file_;
  int fd_ = -1;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

class KeepingSink : public ChannelSink {
 public:
  bool deliver(std::uint64_t, std::uint64_t, std::string text) override {
    std::lock_guard lock(mu_);
    texts_.push_back(std::move(text));
    return true;
  }
  void end(std::uint64_t, std::uint64_t) override {}
  std::vector<std::string> texts() {
    std::lock_guard lock(mu_);
    return texts_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
};

class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& routes = server_.routes();
    routes.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      bearers_.push_back(req.get_header_value("Authorization"));
      res.status = relay_status_;
    });
    routes.Get("/moved/v1/models", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/v1/models");
    });
    routes.Get("/api/repos/owner/cc-switch/releases/latest", [this](const httplib::Request&, httplib::Response& res) {
      if (!release_ok_) {
        res.status = 503;
        return;
      }
      const json release = {{"assets", json::array({{{"name", "CC-Switch-v3.20.0-macOS.dmg"},
                                                     {"browser_download_url", server_.base_url() + "/web/owner/cc-switch/releases/download/v3.20.0/cc.dmg"}}})}};
      res.set_content(release.dump(), "application/json");
    });
    routes.Get("/web/owner/cc-switch/releases/download/v3.20.0/cc.dmg", [this](const httplib::Request&, httplib::Response& res) {
      if (download_ok_) res.set_content(std::string(4096, 'd'), "application/octet-stream");
      else res.status = 404;
    });
    // The mirrors are down; the direct source is the one that serves.
    routes.Get("/m[0-9]/.*", [](const httplib::Request&, httplib::Response& res) { res.status = 502; });
    server_.start();

    ctx_.checks.default_endpoint = server_.base_url() + "/v1";
    ctx_.checks.http.total_timeout = 5s;
    ctx_.system_info = [] { return Result<SystemInfo>(SystemInfo{"macos", "x86_64", 1.0}); };
    ctx_.env = test::make_loopback_env(installer::TargetOs::macos, tmp_.path(), server_.base_url());
    auto& env = ctx_.env;
    fs::create_directories(env.applications);
    env.tools_dir = tools_.dir().string();

    tools_.add("hdiutil", {.script = R"(if [ "$1" = attach ]; then mkdir -p "$5/CC Switch.app"; fi)"});
    tools_.add("codesign");
    tools_.add("cp", {.script = R"(/bin/cp "$@"; exit $?)"});
    tools_.add("xattr");
    tools_.add("open");
  }

  // Runs one command as the page would call it and keeps everything it produced.
  Reply call(const std::string& what, const std::string& name, json args) {
    auto sink = std::make_shared<KeepingSink>();
    Reply reply;
    std::string output;
    {
      ScopedPath path(tools_.dir().string());
      CapturedOutput captured(tmp_.path() / "output.txt");
      reply = run_command(ctx_, name, args, sink);
      output = captured.text();
    }
    seen_.push_back({what + ": answer", reply.json});
    seen_.push_back({what + ": stdout/stderr", output});
    for (const auto& t : sink->texts()) seen_.push_back({what + ": record", t});
    return reply;
  }

  static json run_args(bool codex, bool ccswitch) {
    return {{"apiKey", kKey},           {"apiEndpoint", "https://api.velora.example/v1"},
            {"installCodex", codex},     {"installCcswitch", ccswitch},
            {"installPath", "/opt/x"},   {"onProgress", "__CHANNEL__:7"}};
  }

  struct Seen {
    std::string where;
    std::string text;
  };

  test::LoopbackServer server_;
  TempDir tmp_;
  FakeTools tools_;
  AppContext ctx_;
  std::mutex mu_;
  std::vector<std::string> bearers_;
  int relay_status_ = 200;
  bool release_ok_ = true;
  bool download_ok_ = true;
  std::vector<Seen> seen_;
};

TEST_F(SecretsTest, KeyAppearsOnlyInTheBearerHeaderAndTheDeepLinks) {
  // The checks: accepted, refused, through a redirect, unreachable, and a key that
  // cannot be carried in a header.
  call("validate 200", "validate_api_key", {{"apiKey", kKey}});
  relay_status_ = 401;
  call("validate 401", "validate_api_key", {{"apiKey", kKey}});
  call("test 401", "test_connection", {{"endpoint", server_.base_url() + "/v1///"}, {"apiKey", kKey}});
  relay_status_ = 200;
  call("test redirected", "test_connection", {{"endpoint", server_.base_url() + "/moved/v1"}, {"apiKey", kKey}});
  call("test unreachable", "test_connection", {{"endpoint", "http://127.0.0.1:9/v1"}, {"apiKey", kKey}});
  call("test no scheme", "test_connection", {{"endpoint", "api.velora.example"}, {"apiKey", kKey}});
  call("validate line break", "validate_api_key", {{"apiKey", std::string(kKey) + "\r\nX: y"}});
  call("test line break", "test_connection", {{"endpoint", ctx_.checks.default_endpoint}, {"apiKey", std::string(kKey) + "\n"}});

  // A whole run that succeeds (download, mount, verify, copy, launch, both imports).
  const Reply ok = call("run ok", "run_installation", run_args(true, true));
  ASSERT_EQ(ok.json, "true");

  // Every failure path of a run.
  release_ok_ = false;
  download_ok_ = false;
  EXPECT_FALSE(call("run download fails", "run_installation", run_args(false, true)).ok);
  download_ok_ = true;
  tools_.add("hdiutil", {.exit_code = 1, .err = "hdiutil: attach failed - no mountable file systems\n"});
  EXPECT_FALSE(call("run mount fails", "run_installation", run_args(false, true)).ok);
  tools_.add("hdiutil", {.script = R"(if [ "$1" = attach ]; then mkdir -p "$5/CC Switch.app"; fi)"});
  tools_.add("codesign", {.exit_code = 1, .err = "a sealed resource is missing or invalid\n"});
  EXPECT_FALSE(call("run signature fails", "run_installation", run_args(false, true)).ok);
  tools_.add("codesign");
  tools_.add("cp", {.exit_code = 1, .err = "cp: permission denied\n"});
  EXPECT_FALSE(call("run copy fails", "run_installation", run_args(false, true)).ok);
  tools_.add("open", {.executable = false});
  EXPECT_FALSE(call("run import fails", "run_installation", run_args(true, false)).ok);

  for (const auto& s : seen_) EXPECT_EQ(s.text.find(kCanary), std::string::npos) << s.where << ": " << s.text;

  // Of the tools, only the opener ever saw the key, inside the deep links.
  for (const char* tool : {"hdiutil", "codesign", "cp", "xattr"}) {
    for (const auto& args : tools_.calls(tool)) {
      for (const auto& a : args) EXPECT_EQ(a.find(kCanary), std::string::npos) << tool << " " << a;
    }
  }
  // The opener also launched the installed application; only the links hold the key,
  // each addressed to that verified bundle ("-a <bundle> <link>").
  std::size_t links = 0;
  for (const auto& args : tools_.calls("open")) {
    ASSERT_TRUE(args.size() == 1u || args.size() == 3u);
    const std::string& last = args.back();
    if (last.starts_with("ccswitch://v1/import?")) {
      ++links;
      ASSERT_EQ(args.size(), 3u);
      EXPECT_EQ(args[0], "-a");
      EXPECT_EQ(args[1].find(kCanary), std::string::npos) << args[1];
      EXPECT_NE(last.find(std::string("&apiKey=") + installer::pct(kKey) + "&"), std::string::npos) << last;
    } else {
      EXPECT_EQ(last.find(kCanary), std::string::npos) << last;
    }
  }
  EXPECT_GE(links, 2u);  // claude and codex of the successful run
  // And the relay got it as the Bearer header (the stand-in is really being asked).
  std::lock_guard lock(mu_);
  ASSERT_FALSE(bearers_.empty());
  for (const auto& b : bearers_) EXPECT_EQ(b, std::string("Bearer ") + kKey);
}

// The causes kept for diagnostics must not carry the key either.
TEST_F(SecretsTest, ErrorCausesOfARunHoldNoKey) {
  tools_.add("open", {.executable = false});
  ScopedPath path(tools_.dir().string());
  struct NullChannel final : Channel {
    bool send(std::string) override { return true; }
  } channel;
  const Status s = installer::run_installation(ctx_.env, {kKey, "https://api.velora.example/v1", true, false, ""}, channel);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message.find(kCanary), std::string::npos) << s.error().message;
  EXPECT_EQ(s.error().cause.find(kCanary), std::string::npos) << s.error().cause;
}

}  // namespace
}  // namespace tessary
