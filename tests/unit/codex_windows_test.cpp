// The Codex task's Windows flow, run against fake winget / reg / rundll32.exe programs on a
// private PATH and a private local-app-data folder.
#include "installer/codex_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/fake_tools.h"
#include "support/matchers.h"
#include "support/recording_channel.h"
#include "support/test_env.h"

namespace tessary::installer {
namespace {
using test::HasError;
using test::IsOk;

namespace fs = std::filesystem;
using test::Calls;
using test::FakeBehavior;
using test::FakeTools;
using test::RecordingChannel;
using test::ScopedPath;
using test::TempDir;

// FakeTools records each call's arguments, and this exact list is the expected install call.
const std::vector<std::string> kInstallArgs = {"install", "--id", "9plm9xgg6vks", "--source", "msstore",
                                               "--accept-package-agreements", "--accept-source-agreements"};
// The store link is opened when the store protocol key is found. The web link is opened otherwise.
const std::string kStoreLink = "ms-windows-store://pdp/?ProductId=9plm9xgg6vks";
const std::string kWebLink = "https://store.example.test/detail/9plm9xgg6vks?hl=zh-CN&gl=CN";

// The log text is inserted as is, so every expected text must already be JSON-escaped, as the \\n
// in FailedRunWithoutMarkerQuotesOutputAndOpensStoreApp is.
std::string running(int progress, const std::string& log) {
  return R"({"taskId":"codex","status":"running","progress":)" + std::to_string(progress) +
         R"(,"log":")" + log + R"("})";
}

// Progress is 50 when winget is missing, 60 after winget has failed, and 90 once a page is opened.
const std::string kNoWinget = running(50, "未检测到 winget，改为打开 Codex 安装页面...");
const std::string kStoreOpened =
    running(90, "已打开微软商店的 Codex 页面，请点击【获取/安装】完成安装（其余组件不受影响，将继续进行）");
const std::string kWebOpened = running(
    90, "本机未检测到微软商店，已在浏览器打开 Codex 官方页面（store.example.test），"
        "请点击页面上的【Install/下载】按钮安装（其余组件不受影响，将继续进行）");

std::string winget_failed(const std::string& quoted) {
  return running(60, "winget 自动安装未成功（" + quoted + "），改为打开 Codex 安装页面...");
}

class CodexWindowsTest : public ::testing::Test {
 protected:
  // path_ puts only the fake programs on PATH. It relies on tools_ being declared before it, so
  // that tools_.dir() exists when path_ is built.
  CodexWindowsTest() : path_(tools_.dir().string()) {
    env_ = test::make_env(TargetOs::windows, root_.path());
    env_.tools_dir = tools_.dir().string();
    // reg.exe and rundll32.exe are present in every test, while winget is added per test.
    tools_.add("reg.exe");
    tools_.add("rundll32.exe");
  }

  // The per-user WindowsApps folder, made a folder of fake programs of its own.
  FakeTools& windows_apps() {
    fs::create_directories(app_data() / "Microsoft");
    // With this link, programs added to user_tools_ appear in the environment's WindowsApps
    // folder.
    fs::create_directory_symlink(user_tools_.dir(), app_data() / "Microsoft" / "WindowsApps");
    return user_tools_;
  }

  // The local application-data folder of the environment (not created).
  fs::path app_data() const { return root_.path() / "AppData" / "Local"; }

  Status install() { return install_codex_windows(env_, channel_); }
  std::vector<std::string> records() const { return channel_.messages(); }

  FakeTools tools_;
  FakeTools user_tools_;
  TempDir root_;
  ScopedPath path_;
  Env env_;
  RecordingChannel channel_;
};

TEST_F(CodexWindowsTest, WingetSucceedsWithoutAnyRecordOrStore) {
  tools_.add("winget");
  ASSERT_THAT(install(), IsOk());
  EXPECT_THAT(records(), ::testing::IsEmpty());
  // Winget gets exactly a --version probe followed by the install call.
  EXPECT_EQ(tools_.calls("winget"), (Calls{{"--version"}, kInstallArgs}));
  EXPECT_THAT(tools_.calls("reg.exe"), ::testing::IsEmpty());
  EXPECT_THAT(tools_.calls("rundll32.exe"), ::testing::IsEmpty());
}

TEST_F(CodexWindowsTest, FailedRunWhoseOutputHoldsAMarkerIsSuccess) {
  struct Case {
    std::string out, err;
  };
  // The markers report an existing installation or no upgrade, in English or Chinese, and are
  // recognised in either stream. "ALREADY INSTALLED" shows that case does not matter.
  const std::vector<Case> cases = {
      {"Found Codex\nNo available upgrade found.\n", ""},
      {"", "Package ALREADY INSTALLED\n"},
      {"找到已安装的现有包。\n", ""},
      {"No applicable upgrade found.", ""},
      {"", "无可用升级。"},
      {"无适用于当前系统的升级", ""},
  };
  for (const auto& c : cases) {
    // The script lets the --version probe exit 0, so winget counts as present, while the install
    // call exits 1 with the case's output.
    tools_.add("winget", {.exit_code = 1, .out = c.out, .err = c.err, .script = "[ \"$1\" = --version ] && exit 0"});
    ASSERT_THAT(install(), IsOk()) << c.out << c.err;
    EXPECT_THAT(records(), ::testing::IsEmpty()) << c.out << c.err;
  }
  EXPECT_THAT(tools_.calls("reg.exe"), ::testing::IsEmpty());
  EXPECT_THAT(tools_.calls("rundll32.exe"), ::testing::IsEmpty());
}

TEST_F(CodexWindowsTest, FailedRunWithoutMarkerQuotesOutputAndOpensStoreApp) {
  // The quote joins stdout and stderr and trims the outer white space, including the trailing CR
  // LF.
  tools_.add("winget", {.exit_code = 2, .out = "  安装失败: 0x8a15000f\n", .err = "Data required by the source is missing\r\n",
                        .script = "[ \"$1\" = --version ] && exit 0"});
  ASSERT_THAT(install(), IsOk());
  EXPECT_EQ(records(), (std::vector<std::string>{
                           winget_failed("安装失败: 0x8a15000f\\nData required by the source is missing"),
                           kStoreOpened}));
  // The registry query for the store protocol decides between the store app and the web page.
  EXPECT_EQ(tools_.calls("reg.exe"), (Calls{{"query", "HKCR\\ms-windows-store"}}));
  EXPECT_EQ(tools_.calls("rundll32.exe"), (Calls{{"url.dll,FileProtocolHandler", kStoreLink}}));
}

TEST_F(CodexWindowsTest, NoWingetAnywhereOpensStorePage) {
  ASSERT_THAT(install(), IsOk());
  EXPECT_EQ(records(), (std::vector<std::string>{kNoWinget, kStoreOpened}));
  EXPECT_EQ(tools_.calls("rundll32.exe"), (Calls{{"url.dll,FileProtocolHandler", kStoreLink}}));

  // No local app-data folder at all: the same.
  env_.local_app_data = [] { return std::optional<fs::path>(); };
  RecordingChannel channel;
  ASSERT_THAT(install_codex_windows(env_, channel), IsOk());
  EXPECT_EQ(channel.messages(), (std::vector<std::string>{kNoWinget, kStoreOpened}));
}

TEST_F(CodexWindowsTest, WingetOnlyInWindowsAppsIsStartedByFullPath) {
  // On PATH but broken: the probe exits with 1, so the per-user copy is used.
  tools_.add("winget", {.exit_code = 1});
  auto& user = windows_apps();
  user.add("winget.exe");
  const std::string full = (app_data() / "Microsoft" / "WindowsApps" / "winget.exe").string();

  EXPECT_EQ(find_winget(env_), full);
  ASSERT_THAT(install(), IsOk());
  EXPECT_THAT(records(), ::testing::IsEmpty());
  EXPECT_EQ(user.calls("winget.exe"), (Calls{kInstallArgs}));  // existence only: no probe of its own
}

TEST_F(CodexWindowsTest, WingetFoundButNotStartableFailsWithoutRecords) {
  // The file exists but lacks execute permission. It is found by its existence and then fails to
  // start, which gives an error status and no store page.
  fs::create_directories(app_data() / "Microsoft" / "WindowsApps");
  test::write_file(app_data() / "Microsoft" / "WindowsApps" / "winget.exe", "not a program");
  fs::permissions(app_data() / "Microsoft" / "WindowsApps" / "winget.exe",
                  fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

  const Status status = install();
  EXPECT_THAT(status, HasError("无法启动 winget"));
  EXPECT_THAT(records(), ::testing::IsEmpty());
  EXPECT_THAT(tools_.calls("rundll32.exe"), ::testing::IsEmpty());
}

TEST_F(CodexWindowsTest, QuotedOutputIsTrimmedCutTo160CharactersAndMadeValid) {
  struct Case {
    const char* name;
    std::string out, err, quoted;
  };
  // 500 characters, multi-byte ones among them, so a cut by bytes would differ.
  std::string long_text;
  // Each unit is 5 characters but 10 UTF-8 bytes (3+3+1+1+2). So 100 units make 500 characters,
  // and the 160-character cut keeps 32 units, where a 160-byte cut would keep 16.
  for (int i = 0; i < 100; ++i) long_text += "错误ab\u00E9";
  std::string first160;
  for (int i = 0; i < 32; ++i) first160 += "错误ab\u00E9";
  const std::vector<Case> cases = {
      {"long output", "\u3000 \n" + long_text, "", first160},
      {"white space only", " \t\r\n\u3000", "\u00A0\n", ""},
      {"invalid UTF-8, each stream decoded alone", "bad \xFF\xFE end \xE6\x97", "\x96 tail",
       "bad \uFFFD\uFFFD end \uFFFD\uFFFD tail"},
  };
  for (const auto& c : cases) {
    tools_.add("winget", {.exit_code = 1, .out = c.out, .err = c.err, .script = "[ \"$1\" = --version ] && exit 0"});
    RecordingChannel channel;
    ASSERT_THAT(install_codex_windows(env_, channel), IsOk()) << c.name;
    EXPECT_EQ(channel.messages(), (std::vector<std::string>{winget_failed(c.quoted), kStoreOpened})) << c.name;
  }
}

// open_codex_store_page is called directly. A missing reg.exe or a query exiting 1 both mean there
// is no store. The web record is written even when the opener fails or is missing.
TEST_F(CodexWindowsTest, WithoutTheStoreTheWebPageOpensAndTheOpenerOutcomeIsIgnored) {
  struct Case {
    const char* name;
    bool reg_present;
    int reg_exit;
    bool opener_present;
  };
  const std::vector<Case> cases = {
      {"reg missing", false, 0, true},
      {"key not found", true, 1, true},
      {"opener missing too", false, 0, false},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    ScopedPath path(tools.dir().string());
    if (c.reg_present) tools.add("reg.exe", {.exit_code = c.reg_exit});
    if (c.opener_present) tools.add("rundll32.exe", {.exit_code = 1});
    RecordingChannel channel;
    // Each case copies the fixture's environment and points tools_dir at its own fake programs.
    Env env = env_;
    env.tools_dir = tools.dir().string();
    open_codex_store_page(env, channel);
    EXPECT_EQ(channel.messages(), (std::vector<std::string>{kWebOpened})) << c.name;
    if (c.opener_present) {
      EXPECT_EQ(tools.calls("rundll32.exe"), (Calls{{"url.dll,FileProtocolHandler", kWebLink}})) << c.name;
    }
  }
}

}  // namespace
}  // namespace tessary::installer
