// The Codex task on Windows with fake winget.exe / reg.exe / rundll32.exe programs (one
// MinGW-built fake under three names) on a private PATH and a private local application-
// data folder, run for real: the search for winget, the command lines the tools get, and
// the task's records in order, the closing record of the run included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "installer/codex_windows.h"
#include "installer/run.h"
#include "platform/process.h"
#include "support.h"
#include "support/recording_channel.h"

namespace tessary::installer {
namespace {

using wintest::Call;
using wintest::hex;
using wintest::ScopedEnv;
using wintest::TempDir;
using wintest::utf8;

// These are the argument lists the fakes write to calls.log. A fake logs its own file name
// lower-cased without ".exe", so the first element is the bare tool name. The product id and web
// host here must match the values the fixture puts into env_.
const Call kInstall = {"winget", "install", "--id", "9plm9xgg6vks", "--source", "msstore",
                       "--accept-package-agreements", "--accept-source-agreements"};
const Call kVersion = {"winget", "--version"};
const Call kRegQuery = {"reg", "query", "HKCR\\ms-windows-store"};
const Call kOpenStore = {"rundll32", "url.dll,FileProtocolHandler", "ms-windows-store://pdp/?ProductId=9plm9xgg6vks"};
// The query holds an '&', and the whole URL must still reach rundll32 as one unquoted argument.
const Call kOpenWeb = {"rundll32", "url.dll,FileProtocolHandler",
                       "https://store.example.test/detail/9plm9xgg6vks?hl=zh-CN&gl=CN"};

// Builds the JSON line the channel receives for the task, with taskId fixed to "codex". status and
// log are pasted in without escaping, so an expected log holding a line break must be written
// already escaped, as "\\r\\n" is in one case.
std::string record(const std::string& status, int progress, const std::string& log) {
  return R"({"taskId":"codex","status":")" + status + R"(","progress":)" + std::to_string(progress) +
         R"(,"log":")" + log + R"("})";
}
const std::string kNoWinget = record("running", 50, "未检测到 winget，改为打开 Codex 安装页面...");
const std::string kStoreOpened =
    record("running", 90, "已打开微软商店的 Codex 页面，请点击【获取/安装】完成安装（其余组件不受影响，将继续进行）");
const std::string kWebOpened = record(
    "running", 90,
    "本机未检测到微软商店，已在浏览器打开 Codex 官方页面（store.example.test），"
    "请点击页面上的【Install/下载】按钮安装（其余组件不受影响，将继续进行）");
const std::string kDone = record("completed", 100, "Codex 安装步骤完成");
// The progress-60 record that quotes winget's output after an install without the success marker.
std::string failed(const std::string& quoted) {
  return record("running", 60, "winget 自动安装未成功（" + quoted + "），改为打开 Codex 安装页面...");
}

class CodexWin : public ::testing::Test {
 protected:
  // PATH is replaced by the private tools folder, so only fakes added with add() can be found.
  // TESSARY_FAKE_LOG sends every fake's log line to calls.log. Members are built in declaration
  // order, so tools_ exists before path_ and log_ read its path.
  CodexWin()
      : path_("PATH", utf8(tools_.path())),
        log_("TESSARY_FAKE_LOG", utf8(tools_.sub(L"calls.log"))) {
    env_.os = TargetOs::windows;
    env_.os_name = "windows";
    env_.run_process = platform::run_process;
    // Points the per-user lookup at a temporary folder, so a real user profile is never searched.
    env_.local_app_data = [this]() -> std::optional<std::string> { return utf8(app_data_.path()); };
    env_.codex_store_id = "9plm9xgg6vks";
    env_.store_web_host = "store.example.test";
    env_.system_temp = utf8(temp_.path());
  }

  void add(const wchar_t* name) { wintest::install_fake(tools_.path(), name); }
  // Creates the Microsoft\WindowsApps folder under the private application-data folder and returns
  // it, ready for a per-user winget.
  std::wstring windows_apps() {
    const std::wstring dir = app_data_.sub(L"Microsoft\\WindowsApps");
    wintest::make_dirs(dir);
    return dir;
  }
  std::vector<Call> calls() const { return wintest::read_calls(tools_.sub(L"calls.log")); }

  // The codex task as a run sequences it: only the codex records are kept.
  std::vector<std::string> run_codex_task() {
    test::RecordingChannel channel;
    Tasks tasks;
    tasks.ccswitch = [](const Env&, const platform::HttpClient&, const std::string&, Channel&) {
      return Status{};
    };
    tasks.import_providers = [](const Env&, const std::string&, const std::string&, bool, bool, Channel&) {
      return Result<ImportOutcome>(ImportOutcome{});
    };
    auto client = platform::HttpClient::create({});
    EXPECT_TRUE(client.ok());
    RunInputs inputs;
    inputs.install_codex = true;
    // The run's status is expected to be ok even when the task ends in an error record, as the
    // last test shows.
    const Status status = install_steps(env_, channel, client.value(), inputs, env_.system_temp, tasks);
    EXPECT_TRUE(status.ok());
    std::vector<std::string> codex;
    for (const std::string& m : channel.messages()) {
      if (m.starts_with(R"({"taskId":"codex")")) codex.push_back(m);
    }
    return codex;
  }

  TempDir tools_;
  TempDir app_data_;
  TempDir temp_;
  ScopedEnv path_;
  ScopedEnv log_;
  Env env_;
};

TEST_F(CodexWin, RecordSequencesByOutcome) {
  struct Case {
    const char* name;
    bool winget, reg;
    int exit;
    std::string out, err;
    std::vector<Call> calls;
    std::vector<std::string> records;
  };
  // An "already installed" marker, in any letter case or in its Chinese form, counts as success,
  // and no fallback tool runs. Without a marker, the quoted output is trimmed, stdout and stderr
  // are joined by an escaped line break, and an invalid byte shows up as U+FFFD. A missing reg.exe
  // makes the task open the web page instead of the Store.
  const std::vector<Case> cases = {
      {"winget succeeds", true, true, 0, "", "", {kVersion, kInstall}, {kDone}},
      {"fails, marker in capitals on stderr", true, true, 1, "", "Package ALREADY INSTALLED\r\n",
       {kVersion, kInstall}, {kDone}},
      {"fails, Chinese marker", true, true, 5, "找到已安装的现有包。", "", {kVersion, kInstall}, {kDone}},
      {"fails without marker, Store present", true, true, 2, "  安装失败: 0x8a15000f\r\n", "Data missing\n",
       {kVersion, kInstall, kRegQuery, kOpenStore},
       {failed("安装失败: 0x8a15000f\\r\\nData missing"), kStoreOpened, kDone}},
      {"fails without marker, no Store", true, false, 2, "bad \xFF end", "",
       {kVersion, kInstall, kOpenWeb}, {failed("bad \uFFFD end"), kWebOpened, kDone}},
      {"no winget anywhere", false, true, 0, "", "", {kRegQuery, kOpenStore}, {kNoWinget, kStoreOpened, kDone}},
  };
  // Each case builds its own tools folder, PATH and log, which shadow the fixture's, so calls from
  // earlier cases never reach its calls.log. The outputs are hex-encoded for the fake to decode,
  // so raw bytes such as 0xFF reach the task unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tools;
    ScopedEnv path("PATH", utf8(tools.path()));
    ScopedEnv log("TESSARY_FAKE_LOG", utf8(tools.sub(L"calls.log")));
    if (c.winget) wintest::install_fake(tools.path(), L"winget.exe");
    if (c.reg) wintest::install_fake(tools.path(), L"reg.exe");
    wintest::install_fake(tools.path(), L"rundll32.exe");
    ScopedEnv exit("TESSARY_FAKE_WINGET_EXIT", std::to_string(c.exit));
    ScopedEnv out("TESSARY_FAKE_WINGET_OUT", hex(c.out));
    ScopedEnv err("TESSARY_FAKE_WINGET_ERR", hex(c.err));

    EXPECT_EQ(run_codex_task(), c.records);
    EXPECT_EQ(wintest::read_calls(tools.sub(L"calls.log")), c.calls);
  }
}

// The quote is the first 160 characters after leading blanks are trimmed, the ideographic space
// included, and it is counted in characters, not bytes. Each repeat is 5 characters, so 32 repeats
// make exactly 160. There is no completed record here, because the task runs outside a run.
TEST_F(CodexWin, LongOutputIsQuotedByItsFirst160Characters) {
  add(L"winget.exe");
  add(L"reg.exe");
  add(L"rundll32.exe");
  std::string text, first160;
  for (int i = 0; i < 100; ++i) text += "错误ab\u00E9";
  for (int i = 0; i < 32; ++i) first160 += "错误ab\u00E9";
  ScopedEnv exit("TESSARY_FAKE_WINGET_EXIT", "1");
  ScopedEnv out("TESSARY_FAKE_WINGET_OUT", hex("\u3000 \r\n" + text));
  test::RecordingChannel channel;
  ASSERT_TRUE(install_codex_windows(env_, channel).ok());
  EXPECT_EQ(channel.messages(), (std::vector<std::string>{failed(first160), kStoreOpened}));
}

// Both winget copies log to the same calls.log. Since the per-user copy is not probed, the two
// --version entries come from the PATH copy, one for each search: find_winget here and
// install_codex_windows below.
TEST_F(CodexWin, WingetOnlyInWindowsAppsIsStartedByItsFullPath) {
  // On PATH but broken: its --version fails, so the per-user copy is used, unprobed.
  add(L"winget.exe");
  ScopedEnv broken("TESSARY_FAKE_WINGET_VERSION_EXIT", "1");
  const std::wstring apps = windows_apps();
  wintest::install_fake(apps, L"winget.exe");

  const auto found = find_winget(env_);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, utf8(apps + L"\\winget.exe"));
  test::RecordingChannel channel;
  ASSERT_TRUE(install_codex_windows(env_, channel).ok());
  EXPECT_THAT(channel.messages(), ::testing::IsEmpty());
  EXPECT_EQ(calls(), (std::vector<Call>{kVersion, kVersion, kInstall}));
}

// The file is not a program, so starting it fails. install_codex_windows returns the error with no
// records and no tool calls. A full run turns the error into a single error record at progress 100
// and still finishes ok, as run_codex_task checks.
TEST_F(CodexWin, WingetThatCannotBeStartedEndsTheTaskWithTheError) {
  add(L"reg.exe");
  add(L"rundll32.exe");
  ASSERT_TRUE(wintest::write_file(windows_apps() + L"\\winget.exe", "not a program"));

  test::RecordingChannel channel;
  const Status status = install_codex_windows(env_, channel);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "无法启动 winget");
  EXPECT_THAT(channel.messages(), ::testing::IsEmpty());

  EXPECT_EQ(run_codex_task(),
            (std::vector<std::string>{record("error", 100,
                                                        "Codex 未能自动安装：无法启动 winget。已跳过，继续安装其余组件"
                                                        "（可稍后从微软商店手动安装 Codex）")}));
  EXPECT_THAT(calls(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tessary::installer
