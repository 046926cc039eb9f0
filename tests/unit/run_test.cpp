#include "installer/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "installer/report.h"
#include "support/fake_tools.h"
#include "support/matchers.h"
#include "support/recording_channel.h"
#include "support/test_env.h"

namespace tessary::installer {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeTools;
using test::RecordingChannel;
using test::ScopedPath;
using test::TempDir;
using Records = std::vector<std::string>;
using test::HasError;
using test::IsOk;

constexpr char kKey[] = "sk-run-SECRET-0123";

std::string rec(const std::string& task, const std::string& status, int progress,
                const std::string& log) {
  return R"({"taskId":")" + task + R"(","status":")" + status + R"(","progress":)" +
         std::to_string(progress) + R"(,"log":")" + log + R"("})";
}

const std::string kConfigStart = rec("config", "running", 10, "正在把 Velora 导入 CC-switch（会唤起 CC-switch 窗口）...");
const std::string kConfigDone = rec("config", "completed", 100, "已发送导入请求，请在弹出的 CC-switch 中确认");
const std::string kCleanStart = rec("cleanup", "running", 30, "正在清理临时文件...");
const std::string kCleanDone = rec("cleanup", "completed", 100, "临时文件清理完成");
const std::string kCcStart = rec("ccswitch", "running", 0, "开始安装 CC-switch...");
const std::string kCcDone = rec("ccswitch", "completed", 100, "CC-switch 安装完成");
const std::string kCcSkipped = rec("ccswitch", "completed", 100,
                                   "当前系统非 macOS，已跳过 CC-switch 自动安装（请手动安装 CC-switch 后再导入）");
// What the stand-ins below send themselves.
const std::string kCodexTick = rec("codex", "running", 50, "stand-in codex");
const std::string kCcTick = rec("ccswitch", "running", 90, "stand-in download");
const std::string kImportTick = rec("config", "running", 40, "stand-in import");

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = test::make_env(TargetOs::macos, tmp.path());  // run HTTP limits 15 s / 600 s
    env.system_temp = tmp.path() / "user" / "temp";  // missing parents are created
    env.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };

    tasks.codex_windows = [this](const Env&, Channel& ch) {
      called.push_back("codex");
      report(ch, "codex", TaskStatus::running, 50, "stand-in codex");
      return codex_result;
    };
    tasks.ccswitch = [this](const Env&, const platform::HttpClient&, const fs::path& dir, Channel& ch) {
      called.push_back("ccswitch");
      seen_dir = dir;
      seen_leftover = fs::exists(dir / "leftover");
      test::write_file(dir / "download.dmg", "image");
      report(ch, "ccswitch", TaskStatus::running, 90, "stand-in download");
      return ccswitch_result;
    };
    tasks.import_providers = [this](const Env&, const std::string& key, const std::string& endpoint,
                                    bool codex, bool just_started, Channel& ch) {
      called.push_back("import " + endpoint + (codex ? " codex" : " claude-only") +
                       (key == kKey ? " key" : " other-key") + (just_started ? " after-launch" : ""));
      report(ch, "config", TaskStatus::running, 40, "stand-in import");
      if (on_import) on_import();
      return import_result;
    };
  }

  void TearDown() override {
    for (const auto& m : channel.messages()) EXPECT_EQ(m.find("SECRET"), std::string::npos) << m;
  }

  fs::path temp_dir() const { return fs::path(env.system_temp) / "codex-installer"; }

  Status run(RunInputs in) { return run_installation(env, in, channel, tasks); }

  static RunInputs inputs(bool codex, bool ccswitch, std::string path = "") {
    return {kKey, "https://api.velora.example/v1", codex, ccswitch, std::move(path)};
  }

  TempDir tmp;
  Env env;
  Tasks tasks;
  RecordingChannel channel;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> called;
  fs::path seen_dir;
  bool seen_leftover = false;
  Status codex_result, ccswitch_result;
  Result<ImportOutcome> import_result = ImportOutcome{};
  std::function<void()> on_import;
};

TEST_F(RunTest, BothComponentsOffStillImportsTheProviderThroughTheRealOpener) {
  FakeTools tools;
  tools.add("open");
  tools.add("codesign");
  ScopedPath path(tools.dir().string());
  // CC Switch installed earlier; its signature is checked before the link goes to it.
  env.tools_dir = tools.dir().string();
  fs::create_directories(fs::path(env.applications) / "CC Switch.app");
  Status s = run_installation(env, inputs(false, false), channel, Tasks{});  // real import
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(channel.messages(),
            (Records{kConfigStart, rec("config", "running", 40, "导入 Claude Code 供应商..."), kConfigDone,
                     kCleanStart, kCleanDone}));
  EXPECT_EQ(tools.calls("open").size(), 1u);
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1s}));
  EXPECT_TRUE(fs::exists(env.system_temp));
  EXPECT_FALSE(fs::exists(temp_dir()));
}

TEST_F(RunTest, InstallsCcswitchIntoTheRunDirectoryThenImports) {
  fs::create_directories(temp_dir());
  test::write_file(temp_dir() / "leftover", "from an earlier run");  // reused as it is
  Status s = run(inputs(false, true));
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(channel.messages(),
            (Records{kCcStart, kCcTick, kCcDone, kConfigStart, kImportTick, kConfigDone, kCleanStart, kCleanDone}));
  EXPECT_EQ(seen_dir, temp_dir());
  EXPECT_TRUE(seen_leftover);
  EXPECT_EQ(called,
            (Records{"ccswitch", "import https://api.velora.example/v1 claude-only key after-launch"}));
  EXPECT_FALSE(fs::exists(temp_dir()));
}

TEST_F(RunTest, FailedCcswitchEndsTheRunAfterTheCleanUpWithItsOwnMessageOnly) {
  ccswitch_result = make_error("下载 CC-switch 失败", "connect timed out");
  Status s = run(inputs(false, true));
  EXPECT_THAT(s, HasError("下载 CC-switch 失败"));
  EXPECT_EQ(channel.messages(), (Records{kCcStart, kCcTick, kCleanStart, kCleanDone}));
  EXPECT_EQ(called, (Records{"ccswitch"}));
  EXPECT_FALSE(fs::exists(temp_dir()));
}

TEST_F(RunTest, FailedImportSendsNoFurtherConfigRecord) {
  import_result = make_error("无法唤起 CC-switch（打开 ccswitch:// 链接失败）：No such file or directory。请确认 CC-switch 已正确安装。");
  Status s = run(inputs(false, false));
  EXPECT_THAT(s, HasError(import_result.error().message));
  EXPECT_EQ(channel.messages(), (Records{kConfigStart, kImportTick, kCleanStart, kCleanDone}));
}

TEST_F(RunTest, CodexIsSkippedOffWindowsButItsProviderIsStillImported) {
  for (TargetOs os : {TargetOs::macos, TargetOs::linux}) {
    RecordingChannel ch;
    called.clear();
    env.os = os;
    ASSERT_THAT(run_installation(env, inputs(true, false), ch, tasks), IsOk());
    EXPECT_EQ(ch.messages(),
              (Records{rec("codex", "completed", 100, "当前系统非 Windows，已跳过 Codex（微软商店应用仅 Windows 可用）"),
                       kConfigStart, kImportTick, kConfigDone, kCleanStart, kCleanDone}));
    EXPECT_EQ(called, (Records{"import https://api.velora.example/v1 codex key"}));
  }
}

TEST_F(RunTest, CodexOnWindowsReportsItsOutcomeAndNeverEndsTheRun) {
  struct Case { Status result; std::string record; };
  const Case cases[] = {
      {Status{}, rec("codex", "completed", 100, "Codex 安装步骤完成")},
      {make_error("winget 不可用", "exit 1"),
       rec("codex", "error", 100, "Codex 未能自动安装：winget 不可用。已跳过，继续安装其余组件（可稍后从微软商店手动安装 Codex）")},
  };
  env.os = TargetOs::windows;
  for (const auto& c : cases) {
    RecordingChannel ch;
    called.clear();
    codex_result = c.result;
    ASSERT_THAT(run_installation(env, inputs(true, true), ch, tasks), IsOk());
    EXPECT_EQ(ch.messages(), (Records{kCodexTick, c.record, kCcSkipped, kConfigStart,
                                      kImportTick, kConfigDone, kCleanStart, kCleanDone}));
    EXPECT_EQ(called, (Records{"codex", "import https://api.velora.example/v1 codex key"}));
  }
}

TEST_F(RunTest, CcswitchIsSkippedAtOnceOnWindowsAndTheImportStillRuns) {
  RecordingChannel ch;
  env.os = TargetOs::windows;
  ASSERT_THAT(run_installation(env, inputs(false, true), ch, tasks), IsOk());
  EXPECT_EQ(ch.messages(), (Records{kCcSkipped, kConfigStart, kImportTick, kConfigDone,
                                    kCleanStart, kCleanDone}));
  // Nothing downloaded, and CC Switch was not launched by this run.
  EXPECT_EQ(called, (Records{"import https://api.velora.example/v1 claude-only key"}));
}

TEST_F(RunTest, CcswitchIsInstalledOnLinuxAsOnMacos) {
  RecordingChannel ch;
  env.os = TargetOs::linux;
  ASSERT_THAT(run_installation(env, inputs(false, true), ch, tasks), IsOk());
  EXPECT_EQ(ch.messages(),
            (Records{kCcStart, kCcTick, kCcDone, kConfigStart, kImportTick, kConfigDone, kCleanStart, kCleanDone}));
  EXPECT_EQ(called, (Records{"ccswitch", "import https://api.velora.example/v1 claude-only key after-launch"}));
}

TEST_F(RunTest, ClosingRecordSaysPerAppWhatIsKnownAboutTheImport) {
  using S = ImportState;
  struct Case { ImportOutcome outcome; std::string log; };
  const Case cases[] = {
      {{S::unknown, std::nullopt}, "已发送导入请求，请在弹出的 CC-switch 中确认"},
      {{S::unknown, S::unknown}, "已发送导入请求，请在弹出的 CC-switch 中确认"},
      {{S::confirmed, std::nullopt}, "导入结果：Claude Code 已确认导入"},
      {{S::confirmed, S::confirmed}, "导入结果：Claude Code 已确认导入；Codex 已确认导入"},
      {{S::confirmed, S::waiting}, "导入结果：Claude Code 已确认导入；Codex 等待在 CC-switch 中确认"},
      {{S::waiting, S::unknown}, "导入结果：Claude Code 等待在 CC-switch 中确认；Codex 导入请求已发送"},
  };
  for (const auto& c : cases) {
    RecordingChannel ch;
    import_result = c.outcome;
    ASSERT_THAT(run_installation(env, inputs(false, false), ch, tasks), IsOk());
    EXPECT_EQ(ch.messages().at(2), rec("config", "completed", 100, c.log));
  }
}

TEST_F(RunTest, InstallPathIsOnlyANoteOpeningTheRun) {
  struct Case { std::string path; std::string first; };
  const Case cases[] = {
      {"", kConfigStart},
      {"D:\\Tools", rec("config", "running", 0,
                        "安装目录：D:\\\\Tools（注：Codex/CC-switch 安装到各自默认位置，自定义目录暂不生效）")},
      {"/opt/工具 \"x\"", rec("config", "running", 0,
                            "安装目录：/opt/工具 \\\"x\\\"（注：Codex/CC-switch 安装到各自默认位置，自定义目录暂不生效）")},
  };
  for (const auto& c : cases) {
    RecordingChannel ch;
    ASSERT_THAT(run_installation(env, inputs(false, false, c.path), ch, tasks), IsOk());
    ASSERT_FALSE(ch.messages().empty());
    EXPECT_EQ(ch.messages().front(), c.first);
    EXPECT_EQ(ch.messages().size(), c.path.empty() ? 5u : 6u);
  }
}

TEST_F(RunTest, VanishedDirectoryStillCleansUpCleanly) {
  on_import = [this] { fs::remove_all(temp_dir()); };
  ASSERT_THAT(run(inputs(false, false)), IsOk());
  EXPECT_EQ(channel.messages(), (Records{kConfigStart, kImportTick, kConfigDone, kCleanStart, kCleanDone}));
}

TEST_F(RunTest, FailedRemovalIsReportedButDoesNotFailTheRun) {
  bool locked = false;
  const fs::path pinned = temp_dir() / "pinned";
  on_import = [&] {
    test::write_file(pinned, "x");
    locked = test::set_immutable(pinned, true);
  };
  Status s = run(inputs(false, false));
  if (locked) test::set_immutable(pinned, false);
  if (!locked) GTEST_SKIP() << "this file system or user cannot set the immutable attribute";
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(channel.messages(),
            (Records{kConfigStart, kImportTick, kConfigDone, kCleanStart,
                     rec("cleanup", "completed", 100, "清理时出现非致命问题：Operation not permitted")}));
}

TEST_F(RunTest, ClientThatCannotBeBuiltEndsTheRunBeforeAnything) {
  env.make_http_client = [](const platform::HttpClientOptions&) -> Result<platform::HttpClient> {
    return make_error("curl_easy_init failed");
  };
  Status s = run(inputs(true, true, "D:\\Tools"));
  EXPECT_THAT(s, HasError("初始化 HTTP 客户端失败"));
  EXPECT_TRUE(channel.messages().empty());
  EXPECT_TRUE(called.empty());
  EXPECT_FALSE(fs::exists(env.system_temp));
}

TEST_F(RunTest, ClientGetsTheRunTimeouts) {
  platform::HttpClientOptions seen;
  env.make_http_client = [&](const platform::HttpClientOptions& o) {
    seen = o;
    return platform::HttpClient::create(o);
  };
  ASSERT_THAT(run(inputs(false, false)), IsOk());
  EXPECT_EQ(seen.connect_timeout, 15s);
  EXPECT_EQ(seen.total_timeout, 600s);
}

TEST_F(RunTest, TemporaryDirectoryThatCannotBeCreatedEndsTheRunWithTheSystemText) {
  test::write_file(tmp.path() / "file", "");
  env.system_temp = tmp.path() / "file";
  Status s = run(inputs(false, true));
  EXPECT_THAT(s, HasError("Not a directory"));
  EXPECT_TRUE(channel.messages().empty());
  EXPECT_TRUE(called.empty());
}

TEST_F(RunTest, RunFolderSomeoneElseMadeFirstIsRefusedBeforeAnythingIsWritten) {
  // Another local user made the fixed-name folder first: as a link to a folder of this
  // user's (where the download would land), or as a folder others may write to (where a
  // link named like the download could be planted). Neither is worked in, nor removed.
  struct Case { const char* what; std::function<void(const fs::path&)> plant; };
  const std::vector<Case> cases = {
      {"a link", [this](const fs::path& dir) {
         fs::create_directories(tmp.path() / "victim");
         fs::create_directory_symlink(tmp.path() / "victim", dir);
       }},
      {"writable by others", [](const fs::path& dir) {
         fs::create_directories(dir);
         fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(env.system_temp);
    fs::create_directories(env.system_temp);
    c.plant(temp_dir());
    called.clear();
    Status s = run(inputs(false, true));
    EXPECT_THAT(s, HasError("临时文件夹 " + temp_dir().string() +
                            " 不安全（它是链接、属于其他用户或可被其他用户写入），已停止安装。请删除该文件夹后重试"));
    EXPECT_TRUE(channel.messages().empty());
    EXPECT_TRUE(called.empty());
    EXPECT_TRUE(fs::exists(fs::symlink_status(temp_dir())));
  }
  EXPECT_TRUE(fs::is_empty(tmp.path() / "victim"));

  // A run folder made by the run itself is this user's alone.
  fs::remove_all(env.system_temp);
  on_import = [&] {
    EXPECT_EQ(fs::status(temp_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  };
  ASSERT_THAT(run(inputs(false, true)), IsOk());
}

TEST_F(RunTest, UndeliverableRecordsDoNotChangeTheOutcome) {
  channel.set_accepting(false);
  ASSERT_THAT(run(inputs(false, true)), IsOk());
  EXPECT_EQ(channel.messages().size(), 8u);
}

TEST_F(RunTest, SecondRunWhileOneIsUnderWayIsRefusedWithoutTouchingIt) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  on_import = [&] {
    entered.set_value();
    released.wait();
  };
  Status first;
  std::thread runner([&] { first = run(inputs(false, true)); });
  entered.get_future().wait();

  RecordingChannel second_channel;
  Status second = run_installation(env, inputs(true, true), second_channel, tasks);
  EXPECT_FALSE(second.ok());
  if (!second.ok()) {
    EXPECT_EQ(second.error().message, "已有安装正在进行，请等待其完成后再试");
  }
  EXPECT_TRUE(second_channel.messages().empty());
  EXPECT_TRUE(fs::exists(temp_dir() / "download.dmg"));  // the first run's files are intact

  release.set_value();
  runner.join();
  EXPECT_THAT(first, IsOk());
  EXPECT_EQ(called,
            (Records{"ccswitch", "import https://api.velora.example/v1 claude-only key after-launch"}));

  // The guard is given back on every way out: after a failure and after a success.
  on_import = nullptr;
  env.make_http_client = [](const platform::HttpClientOptions&) -> Result<platform::HttpClient> {
    return make_error("no client");
  };
  EXPECT_FALSE(run(inputs(false, false)).ok());
  env.make_http_client = nullptr;
  EXPECT_THAT(run(inputs(false, false)), IsOk());
  EXPECT_THAT(run(inputs(false, false)), IsOk());
}

}  // namespace
}  // namespace tessary::installer
