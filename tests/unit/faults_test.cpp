// Real faults, not mocks: a temporary folder on a full file system, a temporary folder
// that cannot be created, servers that cut a body short, stall after the head or redirect
// in a circle, and a tool that floods its output. The run must answer with a clear error,
// leave nothing behind and never hang.
#include <sys/mount.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "installer/run.h"
#include "installer/checks.h"
#include "platform/process.h"
#include "support/matchers.h"
#include "support/test_env.h"
#include "support/fake_tools.h"
#include "support/http_server.h"
#include "support/recording_channel.h"

namespace tessary::installer {
namespace {
using test::HasError;
using test::IsOk;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using nlohmann::json;
using test::RecordingChannel;
using test::TempDir;

constexpr std::string_view kDownloadFailed = "CC-switch 下载失败（已尝试 5 个源）。最后错误：";
constexpr char kReleasePath[] = "/releases/latest";

std::string system_text(int err) { return std::generic_category().message(err); }

std::vector<std::string> logs(const RecordingChannel& channel) {
  std::vector<std::string> out;
  for (const auto& m : channel.messages()) {
    const json j = json::parse(m);
    if (j["log"].is_string()) out.push_back(j["log"]);
  }
  return out;
}

std::size_t count_with(const std::vector<std::string>& lines, std::string_view part) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

// One loopback host stands for the GitHub API (which answers 404, so the run falls back to
// the built-in release), the four mirrors and the download host; every download goes to
// `download`.
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class FaultRun : public ::testing::Test {
 protected:

  void SetUp() override {
    server_.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.path.find(kReleasePath) != std::string::npos) {
        if (release) release(req, res);
        else res.status = 404;
        return;
      }
      download(req, res);
    });
    server_.start();
    env_ = test::make_loopback_env(TargetOs::macos, tmp_.path(), server_.base_url());
  }

  Status run_ccswitch_only() {
    return run_installation(env_, {"sk-fault-key", "https://api.velora.example/v1", false, true, ""},
                            channel_);
  }

  fs::path run_dir() const { return fs::path(env_.system_temp) / "codex-installer"; }

  Handler download;
  Handler release;  // the release lookup; unset: 404
  test::LoopbackServer server_;
  TempDir tmp_;
  Env env_;
  RecordingChannel channel_;
};

// Serves `size` bytes with their length declared, in 64 KiB pieces.
Handler serve_bytes(std::size_t size) {
  return [size](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               const std::string piece(std::min<std::size_t>(length, 65536), 'x');
                               (void)offset;
                               return sink.write(piece.data(), piece.size());
                             });
  };
}

// Mounts a 1 MiB tmpfs for the test's life (root only).
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    if (::geteuid() != 0) {
      error_ = "not running as root";
      return;
    }
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
      error_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
};

TEST_F(FaultRun, FullTemporaryFileSystemTriesEverySourceThenFailsAndLeavesNothing) {
  SmallTmpfs small(env_.system_temp);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs (" << small.error() << ")";
  download = serve_bytes(3 * 1024 * 1024);  // three times what fits

  const Status s = run_ccswitch_only();
  EXPECT_THAT(s, HasError(std::string(kDownloadFailed) + system_text(ENOSPC)));

  const auto lines = logs(channel_);
  EXPECT_EQ(count_with(lines, "尝试下载源 "), 5u);
  EXPECT_EQ(count_with(lines, "失败，换下一个…"), 5u);
  EXPECT_EQ(lines.back(), "临时文件清理完成");
  // The partial image went with the clean-up: the small file system is empty again.
  EXPECT_FALSE(fs::exists(run_dir()));
  EXPECT_TRUE(fs::is_empty(env_.system_temp));
}

TEST_F(FaultRun, TemporaryFolderThatCannotBeCreatedRejectsTheRunWithTheSystemsText) {
  // The system temporary folder is a regular file.
  test::write_file(env_.system_temp, "not a folder");
  const Status s = run_ccswitch_only();
  EXPECT_THAT(s, HasError(system_text(ENOTDIR)));
  EXPECT_TRUE(channel_.messages().empty());
  EXPECT_TRUE(fs::is_regular_file(env_.system_temp));
}

// Each server fault, met at every source: the run ends with the download error naming
// the client's text for the fault, and the clean-up still removes the partial image.
TEST_F(FaultRun, BrokenServersFailEachSourceAndTheRunCleansUp) {
  struct Case {
    const char* what;
    Handler handler;
    const char* client_text;  // part of libcurl's description of the fault
  };
  const std::string body(1000, 'y');
  const std::vector<Case> cases = {
      {"half the body, then the connection closes",
       [&](const httplib::Request&, httplib::Response& res) {
         res.set_content_provider(body.size(), "application/octet-stream",
                                  [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write(body.data(), body.size() / 2);
                                    return false;  // drops the connection
                                  });
       },
       "transfer closed"},
      {"the head, then nothing",
       [this, &body](const httplib::Request&, httplib::Response& res) {
         res.set_content_provider(body.size(), "application/octet-stream",
                                  [this](std::size_t, std::size_t, httplib::DataSink&) {
                                    server_.wait_for_stop(3s);
                                    return false;
                                  });
       },
       "timed out"},
      {"a redirect to itself",
       [](const httplib::Request& req, httplib::Response& res) { res.set_redirect(req.path); },
       "redirects"},
  };
  env_.run_http.total_timeout = 1s;  // bounds the stalled transfer
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    download = c.handler;
    RecordingChannel channel;
    const Status s = run_installation(env_, {"sk-fault-key", "e", false, true, ""}, channel);
    EXPECT_THAT(s, HasError(StartsWith(std::string(kDownloadFailed))));
    EXPECT_THAT(s, HasError(HasSubstr(c.client_text)));
    const auto lines = logs(channel);
    EXPECT_EQ(count_with(lines, "失败，换下一个…"), 5u);
    EXPECT_EQ(lines.back(), "临时文件清理完成");
    EXPECT_FALSE(fs::exists(run_dir()));
  }
}

// A release document is read whole before parsing, so it is read only up to a bound: a
// source that sends an endless (here 64 MiB) answer fails that source, it does not fill
// the memory.
TEST_F(FaultRun, OversizedReleaseDocumentIsCutOffAndTheLookupFallsBack) {
  release = serve_bytes(64 * 1024 * 1024);
  auto client = platform::HttpClient::create(env_.run_http);
  ASSERT_THAT(client, IsOk());
  const auto asset = resolve_ccswitch_asset(env_, *client);
  EXPECT_THAT(asset, HasError("访问 GitHub API 失败: 解析响应失败: 响应过大（超过 8 MiB）"));
}

// The checks give their own texts for the same faults, never the client's.
TEST_F(FaultRun, ChecksAnswerServerFaultsWithTheirOwnTexts) {
  CheckOptions options;
  options.default_endpoint = server_.base_url() + "/v1";
  options.http.total_timeout = 1s;
  const std::vector<std::pair<const char*, Handler>> faults = {
      {"redirect loop", [](const httplib::Request& req, httplib::Response& res) { res.set_redirect(req.path); }},
      {"stall before the head",
       [this](const httplib::Request&, httplib::Response&) { server_.wait_for_stop(3s); }},
  };
  for (const auto& [what, handler] : faults) {
    SCOPED_TRACE(what);
    download = handler;
    auto verdict = validate_api_key(options, "sk-fault-key");
    EXPECT_THAT(verdict, HasError("无法连接到 API 服务器"));
    auto probe = test_connection(options, options.default_endpoint, "sk-fault-key");
    EXPECT_THAT(probe, HasError("无法连接到 API 端点"));
  }
}

// A tool that writes megabytes to both outputs, the error output first, must not lock
// up the runner (a runner reading one pipe to its end before the other would); what is
// kept of each stays within the cap and is marked as cut.
TEST(FloodingTool, RunnerTakesMegabytesOnBothOutputsWithoutLockingUp) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string script =
      "head -c 6291456 /dev/zero | tr '\\0' e >&2; head -c 6291456 /dev/zero | tr '\\0' o; "
      "head -c 1048576 /dev/zero | tr '\\0' E >&2; exit 3";
  auto captured = platform::run_process({"/bin/sh", {"-c", script}, true});
  ASSERT_THAT(captured, IsOk());
  EXPECT_EQ(captured->exit_code, 3);
  EXPECT_EQ(captured->out.size(), platform::kMaxCapturedBytes);
  EXPECT_EQ(captured->err.size(), platform::kMaxCapturedBytes);
  EXPECT_TRUE(captured->out_cut && captured->err_cut);
  EXPECT_LT(platform::kMaxCapturedBytes, 6 * kMiB);
  EXPECT_EQ(captured->out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(captured->err.find_first_not_of('e'), std::string::npos);

  // Not captured: the output goes nowhere and the call still returns.
  auto discarded = platform::run_process({"/bin/sh", {"-c", script}, false});
  ASSERT_THAT(discarded, IsOk());
  EXPECT_EQ(discarded->exit_code, 3);
  EXPECT_TRUE(discarded->out.empty() && discarded->err.empty());
}

}  // namespace
}  // namespace tessary::installer
