/*
 * Tests building provider import links and handing them to the system's URL opener. The pct
 * encoder and build_provider_deeplink are checked as pure functions against fixed strings.
 * OpenTest then drives open_url and import_providers_via_deeplink through fake opener programs
 * placed first on PATH, with the sleep hook recording each pause instead of waiting. SetUp
 * registers kBundle as the installed bundle, so macOS opens go straight to it, and TearDown clears
 * it again. The tests check the exact arguments each opener got, the progress messages on the
 * channel, and that the key never appears in an error or a message.
 */
#include "installer/deeplink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "installer/ccswitch_bundle.h"
#include "support/fake_tools.h"
#include "support/matchers.h"
#include "support/recording_channel.h"
#include "support/test_env.h"

namespace tessary::installer {
namespace {
using namespace std::chrono_literals;
using test::Calls;
using test::FakeTools;
using test::RecordingChannel;
using test::ScopedPath;
using test::HasError;
using test::IsOk;

// The key holds '+', '/' and '=' so its encoding is visible: kEncodedKey is this key through pct,
// with '+' as %2B, '/' as %2F and '=' as %3D.
constexpr char kKey[] = "sk-Secret+Key/With=Padding";
constexpr char kEncodedKey[] = "sk-Secret%2BKey%2FWith%3DPadding";
// In a link this appears after endpoint= fully escaped, the colon and slashes included.
constexpr char kEndpoint[] = "https://api.velora.example/v1";

// The CC Switch the macOS links go to, as if this run had installed and verified it.
constexpr char kBundle[] = "/Applications/CC Switch.app";

// Expected link when no model is given: no model parameter at all. The homepage does not come from
// the endpoint argument; it stays the same when the endpoint differs, as the empty-key case below
// shows.
std::string claude_link() {
  return std::string("ccswitch://v1/import?resource=provider&app=claude&name=Velora"
                     "&homepage=https%3A%2F%2Fapi.velora.example&apiKey=") +
         kEncodedKey + "&endpoint=https%3A%2F%2Fapi.velora.example%2Fv1&enabled=true";
}

// Same layout as the claude link, with app=codex and the model appended as the last parameter.
std::string codex_link() {
  return std::string("ccswitch://v1/import?resource=provider&app=codex&name=Velora"
                     "&homepage=https%3A%2F%2Fapi.velora.example&apiKey=") +
         kEncodedKey + "&endpoint=https%3A%2F%2Fapi.velora.example%2Fv1&enabled=true&model=gpt-5.5";
}

// The log text is spliced in without JSON escaping, so the expected logs here must hold no quotes
// or backslashes.
std::string progress(int value, const std::string& log) {
  return R"({"taskId":"config","status":"running","progress":)" + std::to_string(value) +
         R"(,"log":")" + log + R"("})";
}

// Every character outside A–Z, a–z, 0–9 and "-._~" is escaped byte by byte: 'é' is the UTF-8 bytes
// C3 A9, so it becomes %C3%A9. The last case is built with an explicit length so its NUL byte is
// kept and must come out as %00.
TEST(Pct, KeepsUnreservedBytesAndEscapesEveryOtherByteInUpperCaseHex) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"", ""},
      {"Velora", "Velora"},
      {"gpt-5.5", "gpt-5.5"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a+b/c=d", "a%2Bb%2Fc%3Dd"},
      {"100% sure & done?", "100%25%20sure%20%26%20done%3F"},
      {"https://h:8443/v1/", "https%3A%2F%2Fh%3A8443%2Fv1%2F"},
      {"é中", "%C3%A9%E4%B8%AD"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
  };
  // Streaming the input names the failing case in the report.
  for (const auto& c : cases) EXPECT_EQ(pct(c.in), c.out) << c.in;
}

TEST(BuildProviderDeeplink, LaysOutTheParametersInOrder) {
  const Env env = test::make_env(TargetOs::macos, "/nowhere");
  // With no model the link ends at enabled=true.
  EXPECT_EQ(build_provider_deeplink(env, "claude", kKey, kEndpoint, std::nullopt), claude_link());
  EXPECT_EQ(build_provider_deeplink(env, "codex", kKey, kEndpoint, "gpt-5.5"), codex_link());

  // Empty key and an endpoint taken exactly as given (trailing slash, port, no /v1).
  EXPECT_EQ(build_provider_deeplink(env, "claude", "", "http://127.0.0.1:8080/", std::nullopt),
            "ccswitch://v1/import?resource=provider&app=claude&name=Velora"
            "&homepage=https%3A%2F%2Fapi.velora.example&apiKey="
            "&endpoint=http%3A%2F%2F127.0.0.1%3A8080%2F&enabled=true");
}

// Each test gets a fresh temporary root, a fake tool folder put first on PATH, an empty list of
// recorded pauses and an empty channel.
class OpenTest : public ::testing::Test {
 protected:
  // With a bundle already registered, macOS opens skip the search and signature check; the
  // signature test forgets it to exercise that path.
  void SetUp() override { remember_installed_ccswitch(kBundle); }
  void TearDown() override { forget_installed_ccswitch(); }
  // The target's environment with the fake opener and its pauses kept in `sleeps`.
  Env env(TargetOs os) {
    Env e = test::make_env(os, root.path());
    e.tools_dir = tools.dir().string();
    // Recording rather than sleeping keeps the tests fast and lets them assert the exact order and
    // length of the pauses.
    e.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    return e;
  }

  test::TempDir root;
  FakeTools tools;
  // Declared after tools so it is built from an existing tool folder and, members being destroyed
  // in reverse order, undone before that folder goes.
  ScopedPath path{tools.dir().string()};
  std::vector<std::chrono::milliseconds> sleeps;
  RecordingChannel channel;
};

TEST_F(OpenTest, HandsTheLinkToTheSystemOpener) {
  struct Case { TargetOs os; std::string program; std::vector<std::string> args; };
  const std::string url = claude_link();
  // One argument layout per platform: macOS names the bundle with -a, Windows goes through
  // url.dll's protocol handler, Linux passes only the link.
  const Case cases[] = {
      {TargetOs::macos, "open", {"-a", kBundle, url}},
      {TargetOs::windows, "rundll32.exe", {"url.dll,FileProtocolHandler", url}},
      {TargetOs::linux, "xdg-open", {url}},
  };
  for (const auto& c : cases) {
    // Output on stdout alone does not make the open fail.
    tools.add(c.program, {.out = "noise"});
    Status s = open_url(env(c.os), url);
    EXPECT_THAT(s, IsOk()) << c.program;
    EXPECT_EQ(tools.calls(c.program), Calls{c.args});
  }
}

TEST_F(OpenTest, OpenerThatFindsNoHandlerIsAFailedImportWithItsMessage) {
  struct Case {
    TargetOs os;
    std::string program;
    test::FakeBehavior behavior;
    std::string reason;  // empty: success
  };
  // macOS's open quotes the link it could not hand on: the key must not come back with it.
  const std::string open_err = "No application knows how to open URL " + claude_link() +
                               " (Error Domain=NSOSStatusErrorDomain Code=-10814).\n";
  // macOS with stderr gives that text as the reason, trailing newline dropped and the link cut
  // after its '?' so the key goes with it. macOS with no stderr falls back to the program name and
  // exit code. xdg-open's exit code 3 gets its own wording, while 4 gets the same program-and-code
  // form as the silent open case. Windows ignores rundll32's status, so exit 1 is still success.
  const Case cases[] = {
      {TargetOs::macos, "open", {.exit_code = 1, .err = open_err},
       "No application knows how to open URL ccswitch://v1/import?… "
       "(Error Domain=NSOSStatusErrorDomain Code=-10814)."},
      {TargetOs::macos, "open", {.exit_code = 1}, "open 退出码 1"},
      {TargetOs::linux, "xdg-open", {.exit_code = 3, .err = "xdg-open: no method available\n"},
       "没有程序能打开 ccswitch:// 链接（xdg-open 退出码 3）"},
      {TargetOs::linux, "xdg-open", {.exit_code = 4}, "xdg-open 退出码 4"},
      // url.dll reports a missing handler in its own dialog; rundll32's status means nothing.
      {TargetOs::windows, "rundll32.exe", {.exit_code = 1, .err = "x"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + std::to_string(c.behavior.exit_code));
    RecordingChannel ch;
    tools.add(c.program, c.behavior);
    // The codex import is requested here, so a single message afterwards shows the failed claude
    // link stopped the run.
    const auto r = import_providers_via_deeplink(env(c.os), kKey, kEndpoint, true,
                                                 false, ch);
    if (c.reason.empty()) {
      EXPECT_THAT(r, IsOk());
      continue;
    }
    EXPECT_THAT(r, HasError("无法唤起 CC-switch（打开 ccswitch:// 链接失败）：" + c.reason +
                            "。请确认 CC-switch 已正确安装。"));
    EXPECT_EQ(ch.messages().size(), 1u);  // no codex link after a failed claude link
  }
}

TEST_F(OpenTest, KeyQuotedDecodedByTheOpenerIsTakenOutOfTheMessage) {
  // The opener quotes the key decoded, not percent-encoded, so the scrubbing must catch the plain
  // key and mask the value after apiKey= with ***.
  tools.add("open", {.exit_code = 1, .err = std::string("cannot open app=claude apiKey=") + kKey + "\n"});
  const auto r = import_providers_via_deeplink(env(TargetOs::macos), kKey, kEndpoint,
                                               false, false, channel);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.find("Secret"), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("apiKey=***"), std::string::npos) << r.error().message;
}

TEST_F(OpenTest, ImportsClaudeAloneWhenCodexIsNotChosen) {
  tools.add("open");
  const auto s = import_providers_via_deeplink(env(TargetOs::macos), kKey, kEndpoint,
                                               false, false, channel);
  ASSERT_THAT(s, IsOk());
  // One pause of one second comes before the claude link is opened.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1s}));
  EXPECT_EQ(channel.messages(), (std::vector<std::string>{progress(40, "导入 Claude Code 供应商...")}));
  EXPECT_EQ(tools.calls("open"), (Calls{{"-a", kBundle, claude_link()}}));
}

TEST_F(OpenTest, ImportsCodexSecondAfterTheLongerPause) {
  tools.add("open");
  const auto s = import_providers_via_deeplink(env(TargetOs::macos), kKey, kEndpoint,
                                               true, false, channel);
  ASSERT_THAT(s, IsOk());
  // The claude link goes first after one second, then the codex link after two, with progress at
  // 40 and then 70.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1s, 2s}));
  EXPECT_EQ(channel.messages(), (std::vector<std::string>{progress(40, "导入 Claude Code 供应商..."),
                                                          progress(70, "导入 Codex 供应商...")}));
  EXPECT_EQ(tools.calls("open"), (Calls{{"-a", kBundle, claude_link()}, {"-a", kBundle, codex_link()}}));
  for (const auto& m : channel.messages()) EXPECT_EQ(m.find("Secret"), std::string::npos);
}

TEST_F(OpenTest, ClaudeLinkThatCannotBeOpenedStopsBeforeTheCodexPause) {
  // No opener on PATH at all.
  const auto s = import_providers_via_deeplink(env(TargetOs::macos), kKey, kEndpoint,
                                               true, false, channel);
  ASSERT_THAT(s, HasError("无法唤起 CC-switch（打开 ccswitch:// 链接失败）：No such file or directory。"
                          "请确认 CC-switch 已正确安装。"));
  EXPECT_EQ(s.error().message.find("Secret"), std::string::npos);
  EXPECT_EQ(s.error().cause.find("Secret"), std::string::npos);
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1s}));
  EXPECT_EQ(channel.messages(), (std::vector<std::string>{progress(40, "导入 Claude Code 供应商...")}));
}

TEST_F(OpenTest, CodexLinkThatCannotBeOpenedIsTheResult) {
  // The opener removes itself on its first call: the claude link goes out, the codex one cannot.
  tools.add("open", {.script = "rm -f \"$0\""});
  const auto s = import_providers_via_deeplink(env(TargetOs::macos), kKey, kEndpoint,
                                               true, false, channel);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(tools.calls("open"), (Calls{{"-a", kBundle, claude_link()}}));
  EXPECT_EQ(channel.messages().size(), 2u);
}

TEST_F(OpenTest, MacLinksGoOnlyToACcSwitchThatPassesTheSignatureCheck) {
  // Nothing installed in this run: the system folder is looked at first, then the user's;
  // a bundle that fails the check (an impostor claiming ccswitch://) gets nothing, and with
  // none left the import fails before any link is sent.
  forget_installed_ccswitch();
  const Env e = env(TargetOs::macos);  // <root>/Applications, home <root>/home
  const auto system_bundle = root.path() / "Applications" / "CC Switch.app";
  const auto user_bundle = root.path() / "home" / "Applications" / "CC Switch.app";
  std::filesystem::create_directories(system_bundle);
  std::filesystem::create_directories(user_bundle);
  tools.add("open");
  // codesign refuses the system folder's bundle.
  tools.add("codesign", {.script = "[ \"${@: -1}\" = " + test::shell_quote(system_bundle.string()) +
                                   " ] && { echo 'test requirement failed' >&2; exit 3; }; exit 0"});
  // The system bundle fails the check, so the user's folder is tried and its bundle is the one
  // open is given.
  ASSERT_THAT(open_url(e, claude_link()), IsOk());
  EXPECT_EQ(tools.calls("open"), (Calls{{"-a", user_bundle.string(), claude_link()}}));
  const Calls checked = tools.calls("codesign");
  // Both candidates were checked, one codesign call each.
  ASSERT_EQ(checked.size(), 2u);
  // The requirement handed to codesign names the expected bundle identifier.
  EXPECT_THAT(checked[0].at(3), ::testing::HasSubstr("identifier \"com.ccswitch.desktop\""));

  // Adding codesign again makes it fail for every bundle, so no candidate is left. The import then
  // fails before any link is sent, and open keeps its single earlier call.
  tools.add("codesign", {.exit_code = 3, .err = "test requirement failed"});
  const auto s = import_providers_via_deeplink(e, kKey, kEndpoint, true, false, channel);
  ASSERT_THAT(s, HasError("未找到通过签名校验的 CC-switch（已在 /Applications 与 ~/Applications 中查找），"
                          "为保护你的 API Key，未发送导入请求。请先安装 CC-switch 后重试"));
  EXPECT_EQ(tools.calls("open").size(), 1u);  // nothing more was sent
  EXPECT_EQ(s.error().message.find(kKey), std::string::npos);
}

}  // namespace
}  // namespace tessary::installer
