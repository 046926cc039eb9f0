// The provider import against a stand-in of CC Switch (support/ccswitch_standin.h) that
// drops links while starting, keeps one pending request and writes the confirmed provider
// into a real SQLite store, on a virtual clock driven by the installer's pauses.
#include "installer/import_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "installer/ccswitch_bundle.h"
#include "installer/deeplink.h"
#include "support/ccswitch_standin.h"
#include "support/fake_tools.h"
#include "support/matchers.h"
#include "support/recording_channel.h"
#include "support/test_env.h"

namespace tessary::installer {
namespace {
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using test::CcSwitchStandIn;
using test::RecordingChannel;
using test::TempDir;
using Lines = std::vector<std::string>;
using test::IsOk;

constexpr char kKey[] = "sk-watch-SECRET";
constexpr char kEndpoint[] = "https://api.velora.example/v1";

struct Rig {
  TempDir root;
  std::filesystem::path home = root.path() / "home";  // the environment's home
  CcSwitchStandIn cc{home};
  Env env = test::make_env(TargetOs::macos, root.path());
  RecordingChannel channel;

  Rig() {
    cc.install(env);
    // As if this run had installed and verified CC Switch: the macOS links go to it.
    remember_installed_ccswitch("/Applications/CC Switch.app");
  }
  ~Rig() { forget_installed_ccswitch(); }

  Result<ImportOutcome> import(bool codex, bool just_started = false) {
    return import_providers_via_deeplink(env, kKey, kEndpoint, codex, just_started, channel);
  }

  // "<progress> <log>" of every record (all are config/running).
  Lines records() const {
    Lines out;
    for (const auto& text : channel.messages()) {
      const auto j = nlohmann::json::parse(text);
      EXPECT_EQ(j["taskId"], "config");
      EXPECT_EQ(j["status"], "running");
      out.push_back(std::to_string(j["progress"].get<int>()) + " " + j["log"].get<std::string>());
      EXPECT_EQ(text.find("SECRET"), std::string::npos);
    }
    return out;
  }
};

TEST(ImportWatch, BothProvidersLandWhenCodexWaitsForTheClaudeConfirmation) {
  Rig rig;
  rig.cc.confirm_after = 3s;
  const auto r = rig.import(true);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->claude, ImportState::confirmed);
  EXPECT_EQ(r->codex, ImportState::confirmed);
  // The codex link came only after the claude request was answered: nothing was replaced.
  EXPECT_THAT(rig.cc.events, ElementsAre("@1000 received claude", "@4000 confirmed claude",
                                         "@6000 received codex", "@9000 confirmed codex"));
  EXPECT_THAT(rig.records(),
              ElementsAre("40 导入 Claude Code 供应商...", "45 请在 CC-switch 中确认导入 Claude Code 供应商（Velora）",
                          "55 CC-switch 已确认导入 Claude Code 供应商", "70 导入 Codex 供应商...",
                          "75 请在 CC-switch 中确认导入 Codex 供应商（Velora）",
                          "85 CC-switch 已确认导入 Codex 供应商"));
}

TEST(ImportWatch, LinkDroppedWhileCcswitchStartsIsSentOnceMoreAndLands) {
  Rig rig;
  rig.cc.launch(3s);  // launched by the run just before the import
  const auto r = rig.import(false, /*just_started=*/true);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->claude, ImportState::confirmed);
  EXPECT_THAT(rig.cc.events,
              ElementsAre("@1000 dropped claude", "@9000 received claude", "@12000 confirmed claude"));
  EXPECT_THAT(rig.records(),
              ElementsAre("40 导入 Claude Code 供应商...", "45 请在 CC-switch 中确认导入 Claude Code 供应商（Velora）",
                          "45 CC-switch 刚刚启动，可能没有收到导入请求，已重新发送 Claude Code 导入请求",
                          "55 CC-switch 已确认导入 Claude Code 供应商"));
}

TEST(ImportWatch, UnconfirmedImportIsWaitingAndEveryWaitIsBounded) {
  Rig rig;
  rig.cc.confirm_after.reset();  // the customer does not answer
  rig.cc.launch(3s);
  const auto r = rig.import(true, /*just_started=*/true);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->claude, ImportState::waiting);
  EXPECT_EQ(r->codex, ImportState::waiting);
  // One re-send only; the codex link after the claude wait ran out (1 s + 30 s + 2 s).
  EXPECT_THAT(rig.cc.events, ElementsAre("@1000 dropped claude", "@9000 received claude",
                                         "@33000 replaced claude by codex"));
  EXPECT_EQ(rig.cc.now, 63s);
  EXPECT_THAT(rig.records(),
              ::testing::Contains("55 尚未在 CC-switch 中确认导入 Claude Code 供应商，继续下一步"));
  EXPECT_THAT(rig.records().back(), "85 尚未在 CC-switch 中确认导入 Codex 供应商，继续下一步");
}

TEST(ImportWatch, ProvidersAlreadyThereOrOfAnotherRelayDoNotCountAsLanded) {
  Rig rig;
  rig.cc.confirm_after.reset();
  rig.cc.add_row("earlier", "claude", "Velora", kEndpoint);             // an earlier install
  rig.cc.add_row("other", "codex", "Velora", "https://elsewhere.example/v1");  // same name
  const auto r = rig.import(true);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->claude, ImportState::waiting);
  EXPECT_EQ(r->codex, ImportState::waiting);
}

TEST(ImportWatch, WithoutAReadableStoreTheLinksGoOutAsBefore) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> setup;
    bool just_started;
    std::chrono::milliseconds longest;  // of the whole import
  };
  const std::vector<Case> cases = {
      {"no store and CC Switch not just started: no watch at all",
       [](Rig& r) { std::filesystem::remove(r.cc.db); }, false, 3s},
      {"a store of another schema",
       [](Rig& r) {
         std::filesystem::remove(r.cc.db);
         test::write_file(r.cc.db, "");  // an empty file is a database without tables
       },
       false, 4s},
      {"not a database", [](Rig& r) { test::write_file(r.cc.db, std::string(4096, 'x')); }, false, 4s},
      {"no home folder", [](Rig& r) { r.env.home = [] { return std::optional<std::string>(); }; }, true, 3s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    c.setup(rig);
    const auto r = rig.import(true, c.just_started);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->claude, ImportState::unknown);
    EXPECT_EQ(r->codex, ImportState::unknown);
    EXPECT_LE(rig.cc.now, c.longest);
    EXPECT_EQ(rig.records().front(), "40 导入 Claude Code 供应商...");
    EXPECT_THAT(rig.records(), ::testing::Contains("70 导入 Codex 供应商..."));
  }
}

TEST(ImportWatch, StoreCreatedByCcswitchAfterItsFirstStartIsWatched) {
  Rig rig;
  std::filesystem::remove(rig.cc.db);
  // CC Switch creates its store on first start, after the link went out.
  const std::filesystem::path db = rig.cc.db;
  auto inner = rig.env.sleep;
  rig.env.sleep = [&, inner](std::chrono::milliseconds d) {
    if (!std::filesystem::exists(db)) CcSwitchStandIn recreate{rig.home};
    inner(d);
  };
  const auto r = rig.import(false, /*just_started=*/true);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->claude, ImportState::confirmed);
}

TEST(ImportWatch, StoredSettingsMatchTheEndpointInTheFormsCcswitchKeeps) {
  struct Case { std::string settings; bool match; };
  const Case cases[] = {
      {R"({"env":{"ANTHROPIC_BASE_URL":"https://api.velora.example"}})", true},
      {R"({"env":{"ANTHROPIC_BASE_URL":"https://api.velora.example/"}})", true},
      {R"({"env":{"ANTHROPIC_BASE_URL":"https:\/\/api.velora.example\/v1"}})", true},
      {R"({"config":"base_url = \"https://api.velora.example/v1\"\n"})", true},
      {R"({"env":{"ANTHROPIC_AUTH_TOKEN":"x"}})", true},  // no address shown: the name decides
      {R"({"env":{"ANTHROPIC_BASE_URL":"https://api.velora.example.evil.test"}})", false},
      {R"({"env":{"ANTHROPIC_BASE_URL":"https://elsewhere.example/v1"}})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings_match_endpoint(c.settings, kEndpoint), c.match) << c.settings;
  }
}

}  // namespace
}  // namespace tessary::installer
