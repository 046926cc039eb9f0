// CC Switch on Linux: where the AppImage and its desktop entry go, the entry's text, the
// replace-only-after-verify rule, and the registration through xdg-mime — with fake
// xdg-mime, update-desktop-database and setsid on PATH and a private home folder.
#include "installer/ccswitch_xdg.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "installer/ccswitch_download.h"
#include "platform/process.h"
#include "support/fake_tools.h"
#include "support/http_server.h"
#include "support/matchers.h"
#include "support/recording_channel.h"
#include "support/test_env.h"

namespace tessary::installer {
namespace {
using test::HasError;
using test::IsOk;

using test::Calls;
namespace fs = std::filesystem;

// Computes lower-case hex SHA-256 with OpenSSL's one-shot EVP_Digest. len comes back as 32, which
// gives 64 characters, high nibble first, so the byte 0xab becomes "ab".
std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 0x0f];
  }
  return hex;
}

// The head of a type-2 AppImage (ELF magic, "AI\x02" in the padding) and some payload.
std::string appimage_bytes(const std::string& payload) {
  // The first string is given an explicit length of 11 because it holds a NUL, which would
  // otherwise end it. The literals are split so that the hex-digit letters E, F and A are not
  // absorbed into the escapes before them. Five NULs then pad the head to 16 bytes before the
  // payload.
  return std::string("\x7f" "ELF\x02\x01\x01\x00" "AI\x02", 11) + std::string(5, '\0') + payload;
}

// xdg-mime: "default" succeeds unless $FAKE_DATA/default.fail holds a message; "query"
// prints $FAKE_DATA/handler when present, else the entry it was last made default.
const std::string kXdgMime = R"SH(
if [ "$1" = default ]; then
  if [ -f "$FAKE_DATA/default.fail" ]; then cat "$FAKE_DATA/default.fail" >&2; exit 4; fi
  echo "$2" > "$FAKE_DATA/default"; exit 0
fi
if [ -f "$FAKE_DATA/handler" ]; then cat "$FAKE_DATA/handler"; else cat "$FAKE_DATA/default"; fi)SH";

// The Linux rig: fake xdg-mime, update-desktop-database and setsid, a home folder under the
// temporary root, and a download whose digest matches. The env callables capture this, so a Rig
// must stay where it was built and must not be copied or moved.
struct Rig {
  test::FakeTools tools;
  test::ScopedPath path{tools.dir().string()};
  test::TempDir root;
  // The environment variables the installer sees through env.env_var; any name missing here reads
  // as unset.
  std::map<std::string, std::string> vars;
  // The answer env.is_root gives; tests set it to true to install as root.
  bool root_user = false;
  Env env;
  fs::path home;
  fs::path download;
  std::string digest;
  test::RecordingChannel channel;

  Rig() {
    tools.add("xdg-mime", {.script = kXdgMime});
    // Registered with no script; the tests still read the calls these fakes receive.
    tools.add("update-desktop-database");
    tools.add("setsid");
    home = root.path() / "home";
    fs::create_directories(home);
    env = test::make_env(TargetOs::linux, root.path());  // home <root>/home
    env.env_var = [this](const std::string& name) -> std::optional<std::string> {
      const auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    env.is_root = [this] { return root_user; };
    // Every rig starts with a valid AppImage download and its matching digest.
    set_download(appimage_bytes("new version"));
  }
  // Rewrites the download and recomputes the digest, so install() sees matching bytes unless the
  // test then overwrites digest.
  void set_download(const std::string& bytes) {
    download = root.path() / "cc-switch.AppImage";
    test::write_file(download, bytes);
    digest = sha256_hex(bytes);
  }
  // The data folder the installer uses when XDG_DATA_HOME is unset, as the layout test shows.
  fs::path data() const { return home / ".local" / "share"; }
  fs::path appimage() const { return data() / "cc-switch" / "CC-Switch.AppImage"; }
  fs::path entry() const { return data() / "applications" / "cc-switch.desktop"; }
  Status install() { return install_ccswitch_linux(env, download.string(), digest, channel); }

  // Unlike the macOS rig, this returns only the progress numbers and log text and does not check
  // the task id or status.
  std::vector<std::pair<int, std::string>> records() const {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& text : channel.messages()) {
      const auto j = nlohmann::json::parse(text);
      out.emplace_back(j["progress"].get<int>(), j["log"].get<std::string>());
    }
    return out;
  }
  // Every file under the data folder, staged ones included.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    // When there is no data folder yet, the list is empty instead of the iterator raising an
    // error.
    if (!fs::exists(data())) return out;
    for (const auto& e : fs::recursive_directory_iterator(data())) {
      // Lists only regular files, relative to the data folder, and sorts them so comparisons do
      // not depend on directory order.
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), data()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// linux_layout uses XDG_DATA_HOME only when it is set, non-empty and absolute. Otherwise it falls
// back to <home>/.local/share, and it fails only when it needs a home folder and none is known.
TEST(CcswitchXdg, LayoutFollowsXdgDataHome) {
  struct Case {
    std::optional<std::string> xdg;
    bool home_known;
    std::string data_home;  // "" → error
  };
  const std::vector<Case> cases = {
      {"/x/data", true, "/x/data"},
      {std::nullopt, true, "/h/.local/share"},
      {"", true, "/h/.local/share"},             // empty: unset
      {"rel/data", true, "/h/.local/share"},     // relative: invalid, ignored
      {"/x/data", false, "/x/data"},             // no home needed then
      {std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    Env env = test::make_env(TargetOs::linux, "/nowhere");
    // Answers only XDG_DATA_HOME; every other variable reads as unset.
    env.env_var = [&](const std::string& name) {
      return name == "XDG_DATA_HOME" ? c.xdg : std::nullopt;
    };
    env.home = [&] { return c.home_known ? std::optional<std::string>("/h") : std::nullopt; };
    const auto at = linux_layout(env);
    if (c.data_home.empty()) {
      ASSERT_THAT(at, HasError("无法定位主目录"));
      continue;
    }
    ASSERT_THAT(at, IsOk()) << c.data_home;
    EXPECT_EQ(at->data_home, c.data_home);
    EXPECT_EQ(at->appimage, c.data_home + "/cc-switch/CC-Switch.AppImage");
    EXPECT_EQ(at->desktop_file, c.data_home + "/applications/cc-switch.desktop");
  }
}

TEST(CcswitchXdg, DesktopEntryLaunchesTheAppImageWithTheLink) {
  const auto text = desktop_entry_text("/home/ann/.local/share/cc-switch/CC-Switch.AppImage");
  ASSERT_THAT(text, IsOk());
  // Exec appends %u so that the link is passed to the program; TryExec holds the bare path.
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=CC Switch\n"
            "Comment=Claude Code 与 Codex 的供应商配置切换工具\n"
            "Exec=/home/ann/.local/share/cc-switch/CC-Switch.AppImage %u\n"
            "TryExec=/home/ann/.local/share/cc-switch/CC-Switch.AppImage\n"
            "Terminal=false\n"
            "Categories=Development;Utility;\n"
            "MimeType=x-scheme-handler/ccswitch;\n");

  // Characters the Exec key reserves, as the file must spell them.
  EXPECT_EQ(desktop_exec_argument("/h/a b/$x`y\"z\\w%u"),
            R"("/h/a b/\\$x\\`y\\"z\\\\w%%u")");
  EXPECT_EQ(desktop_exec_argument("/h/50%/CC-Switch.AppImage"), "/h/50%%/CC-Switch.AppImage");

  // A path that contains a newline, a tab or a byte that is not valid UTF-8 is refused.
  for (const std::string& bad : {std::string("/h/a\nb"), std::string("/h/\t"), std::string("/h/\xff")}) {
    const auto refused = desktop_entry_text(bad);
    EXPECT_THAT(refused, HasError("安装路径包含非法字符"));
  }
}

TEST(CcswitchXdg, DesktopEntryPassesTheValidator) {
  // Skipped where desktop-file-validate is not installed. Otherwise the real validator checks an
  // entry built from a path with a space, a dollar sign and quotes.
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) GTEST_SKIP();
  test::TempDir dir;
  const auto text = desktop_entry_text("/home/a b/$odd \"dir\"/CC-Switch.AppImage");
  ASSERT_THAT(text, IsOk());
  const fs::path file = dir.path() / "cc-switch.desktop";
  test::write_file(file, *text);
  auto run = platform::run_process({"desktop-file-validate", {file.string()}, true});
  ASSERT_THAT(run, IsOk());
  // Prints the validator's output on failure.
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
}

// The AppImage lands and is executable, the entry matches desktop_entry_text for its final path,
// and no staged file remains.
TEST(CcswitchXdg, InstallsRegistersAndLaunches) {
  Rig rig;
  ASSERT_THAT(rig.install(), IsOk());

  EXPECT_EQ(test::read_file(rig.appimage()), appimage_bytes("new version"));
  struct stat st{};
  ASSERT_EQ(::stat(rig.appimage().c_str(), &st), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so the mode must be exactly 0755
  // with none of them set.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(test::read_file(rig.entry()), *desktop_entry_text(rig.appimage().string()));
  EXPECT_EQ(rig.files(), (std::vector<std::string>{"applications/cc-switch.desktop",
                                                   "cc-switch/CC-Switch.AppImage"}));

  // default sets the handler, and query then confirms it; the fake query echoes what default
  // stored.
  EXPECT_EQ(rig.tools.calls("xdg-mime"),
            (Calls{{"default", "cc-switch.desktop", "x-scheme-handler/ccswitch"},
                   {"query", "default", "x-scheme-handler/ccswitch"}}));
  EXPECT_EQ(rig.tools.calls("update-desktop-database"), (Calls{{(rig.data() / "applications").string()}}));
  // setsid -f starts the AppImage detached from the installer.
  EXPECT_EQ(rig.tools.calls("setsid"), (Calls{{"-f", rig.appimage().string()}}));
  EXPECT_EQ(rig.records(),
            (std::vector<std::pair<int, std::string>>{
                {95, "正在为当前用户安装 CC-switch（Linux）..."},
                {98, "CC-switch 已安装到 " + rig.appimage().string() + "，并已设为 ccswitch:// 链接的打开方式"}}));
}

// A failed check must leave the earlier AppImage as it was and run no registration or launch. In
// the mismatch case the bytes differ from the digest. The shell script matches its own digest but
// lacks the ELF head.
TEST(CcswitchXdg, ReplacesAnEarlierCopyOnlyWithAVerifiedOne) {
  struct Case {
    const char* what;
    std::string bytes;
    bool wrong_digest;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"digest mismatch", appimage_bytes("tampered"), true, "CC-switch 安装包校验失败（SHA-256 期望 "},
      {"not an AppImage", "#!/bin/sh\necho hi\n", false, "下载的文件不是 AppImage 程序，未做任何改动"},
  };
  for (const auto& c : cases) {
    Rig rig;
    fs::create_directories(rig.appimage().parent_path());
    test::write_file(rig.appimage(), "earlier version");
    // A staged file from an interrupted run does not get in the way either.
    test::write_file(rig.appimage().parent_path() / ".CC-Switch.AppImage.partial", "stale");
    rig.set_download(c.bytes);
    // The digest of other bytes, so the download cannot match it.
    if (c.wrong_digest) rig.digest = sha256_hex("what the release promised");

    const Status st = rig.install();
    ASSERT_FALSE(st.ok()) << c.what;
    // rfind(prefix, 0) returns 0 only when the message starts with the prefix.
    EXPECT_EQ(st.error().message.rfind(c.error_start, 0), 0u) << c.what << ": " << st.error().message;
    EXPECT_EQ(test::read_file(rig.appimage()), "earlier version") << c.what;
    EXPECT_EQ(rig.files(), (std::vector<std::string>{"cc-switch/CC-Switch.AppImage"})) << c.what;
    EXPECT_TRUE(rig.tools.calls("xdg-mime").empty()) << c.what;
    EXPECT_TRUE(rig.tools.calls("setsid").empty()) << c.what;
  }

  // With the default valid download, the same earlier copy is replaced.
  Rig rig;
  fs::create_directories(rig.appimage().parent_path());
  test::write_file(rig.appimage(), "earlier version");
  ASSERT_THAT(rig.install(), IsOk());
  EXPECT_EQ(test::read_file(rig.appimage()), appimage_bytes("new version"));
}

TEST(CcswitchXdg, UnwritableDataFolderLeavesNothingBehind) {
  Rig rig;
  // ~/.local is a file: no folder can be made below it (root ignores permission bits, so
  // this is the refusal a test running as root can see).
  test::write_file(rig.home / ".local", "");
  // The message names the folder the installer tried to create and the system's reason.
  const Status st = rig.install();
  EXPECT_THAT(st, HasError("无法写入主目录，CC-switch 未安装（" + (rig.data() / "cc-switch").string() +
                           "：Not a directory）"));
  EXPECT_TRUE(rig.tools.calls("xdg-mime").empty());
  EXPECT_TRUE(rig.tools.calls("setsid").empty());
}

TEST(CcswitchXdg, RegistrationFailuresAreReported) {
  {
    Rig rig;
    // The fake default exits 4 with this text; the error quotes the text, and nothing is launched.
    test::write_file(rig.tools.data() / "default.fail", "xdg-mime: no writable mimeapps.list\n");
    const Status st = rig.install();
    ASSERT_THAT(st, HasError("无法把 CC-switch 设为 ccswitch:// 链接的打开方式（xdg-mime：xdg-mime: no writable mimeapps.list）"));
    EXPECT_TRUE(rig.tools.calls("setsid").empty());
  }
  {
    Rig rig;
    // The query reports another handler. The error names it, without the trailing newline.
    test::write_file(rig.tools.data() / "handler", "other-switcher.desktop\n");
    const Status st = rig.install();
    EXPECT_THAT(st, HasError("已安装 CC-switch，但系统仍把 ccswitch:// 链接交给 other-switcher.desktop，导入请求到不了 CC-switch"));
  }
  {
    // No update-desktop-database on this desktop: nothing to refresh, not a failure.
    Rig rig;
    // With update-desktop-database missing, the install still succeeds.
    rig.tools.remove("update-desktop-database");
    EXPECT_THAT(rig.install(), IsOk());
  }
}

// As root, the install uses the XDG data folder from vars and sends an extra message at 95 that
// names the folder.
TEST(CcswitchXdg, RootInstallsForRootAndSaysSo) {
  Rig rig;
  rig.root_user = true;
  rig.vars["XDG_DATA_HOME"] = (rig.root.path() / "root-data").string();
  ASSERT_THAT(rig.install(), IsOk());
  const auto records = rig.records();
  // The root notice is the second of three messages.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1], (std::pair<int, std::string>{
                            95, "当前以 root 身份运行：CC-switch 将安装给 root 用户（" +
                                    (rig.root.path() / "root-data").string() + "），其他用户看不到它"}));
  EXPECT_TRUE(fs::exists(rig.root.path() / "root-data" / "cc-switch" / "CC-Switch.AppImage"));
}

TEST(CcswitchXdg, PicksTheLinuxAppImageOfTheRelease) {
  const auto assets = nlohmann::json::parse(R"([
    {"name": "CC-Switch-v3.20.0-macOS.dmg", "browser_download_url": "https://h/a.dmg"},
    {"name": "CC-Switch-v3.20.0-Linux-aarch64.AppImage", "browser_download_url": "https://h/arm"},
    {"name": "CC-Switch-v3.20.0-Linux-x86_64.AppImage.sig", "browser_download_url": "https://h/sig"},
    {"name": "CC-Switch-v3.20.0-Linux-x86_64.deb", "browser_download_url": "https://h/deb"},
    {"name": "CC-Switch-v3.20.0-Linux-x86_64.AppImage", "browser_download_url": "https://h/x64",
     "digest": "sha256:AB00000000000000000000000000000000000000000000000000000000000000"}
  ])");
  // With the Linux x86_64 suffix, only the exact AppImage name matches; the aarch64 build, the
  // .sig file and the .deb are skipped.
  const auto picked = pick_asset(assets, asset_suffix_for(TargetOs::linux, "x86_64"));
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->url, "https://h/x64");
  // The "sha256:" prefix is dropped and the hex is lower-cased: "AB" followed by 62 zeros becomes
  // "ab" followed by 62 zeros.
  EXPECT_EQ(picked->sha256, "ab" + std::string(62, '0'));
  // Without a suffix, the .dmg is picked.
  EXPECT_EQ(pick_asset(assets)->url, "https://h/a.dmg");  // the macOS rule is unchanged

  EXPECT_EQ(asset_name_for(TargetOs::linux, "x86_64", "v3.16.2"), "CC-Switch-v3.16.2-Linux-x86_64.AppImage");
  EXPECT_EQ(asset_name_for(TargetOs::macos, "x86_64", "v3.16.2"), "CC-Switch-v3.16.2-macOS.dmg");
  Env env = test::make_env(TargetOs::linux, "/nowhere");  // owner/cc-switch, v3.16.2, x86_64
  env.github_web_base = "https://github.example";
  // The fallback URL is joined from the web base, the repository, releases/download, the tag and
  // the asset name.
  EXPECT_EQ(get_ccswitch_fallback_url(env),
            "https://github.example/owner/cc-switch/releases/download/v3.16.2/CC-Switch-v3.16.2-Linux-x86_64.AppImage");
}

// Without the release's digest nothing vouches for an AppImage: the Linux form stops before
// downloading, whether the release lacks the digest or the built-in release is taken.
TEST(CcswitchXdg, NoDigestNoDownload) {
  // Runs twice. In one run the API lists the AppImage without a digest; in the other it answers
  // 503 and the built-in release is used. Both runs must stop before any download.
  for (const bool api_answers : {true, false}) {
    test::LoopbackServer github;
    std::atomic<int> downloads{0};
    github.routes().Get("/api/repos/owner/cc-switch/releases/latest",
                        [&](const httplib::Request&, httplib::Response& res) {
                          if (!api_answers) {
                            res.status = 503;
                            return;
                          }
                          res.set_content(
                              R"({"assets": [{"name": "CC-Switch-v3.20.0-Linux-x86_64.AppImage",
                                  "browser_download_url": "https://h/x"}]})",
                              "application/json");
                        });
    // Every other path answers 404; paths under /releases/download/ are counted as download
    // attempts.
    github.routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      if (req.path.find("/releases/download/") != std::string::npos) ++downloads;
      res.status = 404;
    });
    github.start();
    test::TempDir temp;
    Env env = test::make_loopback_env(TargetOs::linux, temp.path(), github.base_url());
    // The test fails if the installer starts any process.
    env.run_process = [](const platform::ProcessSpec& spec) -> Result<platform::ProcessOutcome> {
      ADD_FAILURE() << "ran " << spec.program;
      return platform::ProcessOutcome{};
    };
    platform::HttpClientOptions options;
    // Each request is bounded at ten seconds, so a stalled request cannot block the test.
    options.total_timeout = std::chrono::seconds(10);
    auto client = platform::HttpClient::create(options);
    ASSERT_THAT(client, IsOk());
    test::RecordingChannel channel;

    const Status st = download_and_install_ccswitch(env, *client, temp.path().string(), channel);
    EXPECT_THAT(st, HasError("无法校验 CC-switch 安装包：未取得发布页的 SHA-256 摘要，未做任何改动"));
    EXPECT_EQ(downloads.load(), 0);
  }
}

}  // namespace
}  // namespace tessary::installer
