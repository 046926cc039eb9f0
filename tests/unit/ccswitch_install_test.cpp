// Installation of CC Switch from its disk image, with fake hdiutil, codesign, cp, xattr
// and open on PATH and private folders in place of /Applications and the home folder.
#include "installer/ccswitch_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include "installer/ccswitch_bundle.h"
#include "platform/process.h"
#include "support/fake_tools.h"
#include "support/matchers.h"
#include "support/recording_channel.h"
#include "support/test_env.h"

namespace tessary::installer {
namespace {
using test::HasError;
using test::IsOk;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::Calls;
using test::FakeBehavior;
namespace fs = std::filesystem;

// Every fake notes "<tool> <first argument>" in one shared file, so the order of the
// calls across tools can be checked.
const std::string kNote = R"SH(echo "$(basename "$0") $1" >> "$FAKE_DATA/order")SH";

// hdiutil: attach copies $FAKE_DATA/volume into the mount point, refusing (like a busy
// mount point) when something is still mounted there; detach empties the mount point.
// $FAKE_DATA/attach.fail makes attach fail with that file's text on stderr;
// $FAKE_DATA/attach.vanish makes the mount point disappear.
const std::string kHdiutil = kNote + R"SH(
if [ "$1" = attach ]; then
  mp="$5"
  if [ -f "$FAKE_DATA/attach.fail" ]; then cat "$FAKE_DATA/attach.fail" >&2; exit 1; fi
  if [ -n "$(ls -A "$mp")" ]; then echo "hdiutil: attach failed - Resource busy" >&2; exit 1; fi
  if [ -f "$FAKE_DATA/attach.vanish" ]; then rm -rf "$mp"; exit 0; fi
  cp -R "$FAKE_DATA/volume/." "$mp/"
elif [ "$1" = detach ]; then
  [ -d "$3" ] && find "$3" -mindepth 1 -delete
fi
exit 0)SH";

// codesign: fails with $FAKE_DATA/codesign.fail on stderr when that file exists.
const std::string kCodesign = kNote + R"SH(
if [ -f "$FAKE_DATA/codesign.fail" ]; then cat "$FAKE_DATA/codesign.fail" >&2; exit 1; fi
exit 0)SH";

// cp: refuses destinations listed in $FAKE_DATA/cp.deny (no write access), else copies.
const std::string kCp = kNote + R"SH(
dest="${@: -1}"
if [ -f "$FAKE_DATA/cp.deny" ] && grep -qxF -- "$dest" "$FAKE_DATA/cp.deny"; then
  echo "cp: $dest: Permission denied" >&2; exit 1
fi
exec /bin/cp "$@")SH";

// Throwaway macOS setup for one test: fake tools in their own folder, an Env rooted in a temporary
// folder, an image file to install, and the volume contents the fake hdiutil copies in on attach.
// Members initialise in declaration order, and path and the constructor read tools.dir(), so tools
// must stay first.
struct Rig {
  test::FakeTools tools;
  // Puts the fake tools' folder on PATH while the rig lives.
  test::ScopedPath path{tools.dir().string()};
  test::TempDir root;
  Env env;
  fs::path image;
  fs::path volume;
  fs::path mount_point;
  // Collects every progress message that install() sends; records() parses them.
  test::RecordingChannel channel;

  // The five fakes are registered before the Env is built. xattr and open only note their call, so
  // they always succeed.
  Rig() {
    tools.add("hdiutil", {.script = kHdiutil});
    tools.add("codesign", {.script = kCodesign});
    tools.add("cp", {.script = kCp});
    tools.add("xattr", {.script = kNote});
    tools.add("open", {.script = kNote});

    // make_env derives system_temp, applications and home from the temporary root. Only the first
    // two are created here; the home Applications folder is left absent, and the fallback test
    // checks that it is absent.
    env = test::make_env(TargetOs::macos, root.path());
    // This team id becomes the last clause of kRequirement.
    env.codesign_team_id = "ABCDE12345";
    // Points tool_path at the fake folder, so the installer runs the fakes instead of the fixed
    // system paths that the last test lists.
    env.tools_dir = tools.dir().string();
    fs::create_directories(env.system_temp);
    fs::create_directories(env.applications);
    fs::create_directories(root.path() / "work");
    image = root.path() / "work" / "cc-switch.dmg";
    // The image's content never matters: the fake attach ignores it and copies the volume folder
    // instead.
    test::write_file(image, "image");
    // The installer must mount at exactly this path under system_temp; the call checks compare
    // against mp() and bundle().
    mount_point = fs::path(env.system_temp) / "ccswitch-dmg-mount";

    // The volume as CC Switch ships it: the bundle and a link to /Applications.
    volume = tools.data() / "volume";
    // The default Info.plist holds "new", which is not a plist. The minimum-version check then has
    // nothing to refuse unless a test replaces the file with info_plist().
    put(volume / "CC Switch.app" / "Contents" / "Info.plist", "new");
    // A link named Applications, as a shipped volume has. Its name does not end in .app, and the
    // bundle search must pass over it.
    fs::create_directory_symlink("/Applications", volume / "Applications");
  }

  // Creates any missing parent folders first, because callers pass paths several levels deep.
  static void put(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    test::write_file(file, content);
  }
  // Writes a marker file into the fakes' data folder. The fake scripts test for these names
  // (attach.fail, codesign.fail, cp.deny and others) and some of them read the file's text.
  void flag(const std::string& name, const std::string& content = "") {
    test::write_file(tools.data() / name, content);
  }
  // Runs the step with the rig's current env and image, so a test may change either one before
  // calling it.
  Status install() { return finalize_ccswitch_install(env, image, channel); }

  // Splits the shared order file written by kNote into one "<tool> <first argument>" string per
  // call, in call order across all tools.
  std::vector<std::string> order() const {
    std::vector<std::string> lines;
    std::istringstream in(test::read_file(tools.data() / "order"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Parses each message as JSON and checks that each one belongs to the ccswitch task and still
  // has the running status. Only the progress number and the log text are returned for comparison.
  std::vector<std::pair<int, std::string>> records() const {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& text : channel.messages()) {
      const auto j = nlohmann::json::parse(text);
      EXPECT_EQ(j["taskId"], "ccswitch");
      EXPECT_EQ(j["status"], "running");
      out.emplace_back(j["progress"].get<int>(), j["log"].get<std::string>());
    }
    return out;
  }
  // Both are the paths that the installer passes to hdiutil and codesign for the mounted image.
  std::string mp() const { return mount_point.string(); }
  std::string bundle() const { return (mount_point / "CC Switch.app").string(); }
};

// The expected requirement argument for codesign: "-R=" and then the requirement text with the
// rig's team id, as ccswitch_code_requirement builds it for that team.
const std::string kRequirement =
    "-R=identifier \"com.ccswitch.desktop\" and anchor apple generic and "
    "certificate 1[field.1.2.840.113635.100.6.2.6] and "
    "certificate leaf[field.1.2.840.113635.100.6.1.13] and "
    "certificate leaf[subject.OU] = \"ABCDE12345\"";

// A successful install sends only these two progress messages, at 95 and at 98; the failure tests
// stop after the first one.
const std::pair<int, std::string> kMounting{95, "正在挂载并安装 CC-switch（macOS）..."};
const std::pair<int, std::string> kInstalled{98, "CC-switch 已安装到 应用程序（/Applications）"};

// Full run from a dirty start: an earlier mount and an older install both exist. The leftover
// Old.app makes the fake attach refuse with "Resource busy", so this test passes only because the
// installer detaches the mount point before it attaches.
TEST(CcswitchInstall, InstallsIntoTheSystemFolderAfterVerifying) {
  Rig rig;
  // An earlier run left its image mounted, and an earlier version is installed.
  fs::create_directories(rig.mount_point / "Old.app");
  // Only the old bundle has this file. If the copy merged into the old folder instead of replacing
  // it, the file would survive.
  Rig::put(fs::path(rig.env.applications) / "CC Switch.app" / "Contents" / "old-file", "old");

  ASSERT_THAT(rig.install(), IsOk());

  const std::string target = (fs::path(rig.env.applications) / "CC Switch.app").string();
  // Three hdiutil calls: the cleanup detach, the attach at the fixed mount point, and the detach
  // when the work is done.
  EXPECT_EQ(rig.tools.calls("hdiutil"),
            (Calls{{"detach", "-quiet", rig.mp()},
                   {"attach", "-nobrowse", "-quiet", "-mountpoint", rig.mp(), rig.image.string()},
                   {"detach", "-quiet", rig.mp()}}));
  // The same requirement is checked twice: on the image before the copy, and at the target after
  // the copy.
  EXPECT_EQ(rig.tools.calls("codesign"),
            (Calls{{"--verify", "--deep", "--strict", kRequirement, rig.bundle()},
                   {"--verify", "--deep", "--strict", kRequirement, target}}));
  // The destination ends in a slash, and the fake's cp.deny lines must match this exact text.
  EXPECT_EQ(rig.tools.calls("cp"), (Calls{{"-R", rig.bundle(), rig.env.applications + "/"}}));
  EXPECT_EQ(rig.tools.calls("xattr"), (Calls{{"-dr", "com.apple.quarantine", target}}));
  EXPECT_EQ(rig.tools.calls("open"), (Calls{{target}}));
  // The order across tools: verify before the copy, verify the copy before quarantine is cleared,
  // launch, and detach last.
  EXPECT_THAT(rig.order(), ElementsAre("hdiutil detach", "hdiutil attach", "codesign --verify", "cp -R",
                                       "codesign --verify", "xattr -dr", "open " + target, "hdiutil detach"));
  EXPECT_THAT(rig.records(), ElementsAre(kMounting, kInstalled));

  // The new bundle replaced the old one instead of merging into it.
  EXPECT_EQ(test::read_file(target + "/Contents/Info.plist"), "new");
  EXPECT_FALSE(fs::exists(target + "/Contents/old-file"));
  // The mount point stays, empty.
  EXPECT_TRUE(fs::is_directory(rig.mount_point));
  // The detach empties the mount point but keeps the folder itself.
  EXPECT_TRUE(fs::is_empty(rig.mount_point));
}

// Without a team id, the requirement ends after the leaf certificate field clause. With a team id,
// only an OU clause naming the team is appended.
TEST(CcswitchInstall, CodeRequirementPinsTheIdentifierAndNamesTheTeamOnlyWhenConfigured) {
  EXPECT_EQ(ccswitch_code_requirement("com.ccswitch.desktop", ""),
            "identifier \"com.ccswitch.desktop\" and anchor apple generic and "
            "certificate 1[field.1.2.840.113635.100.6.2.6] and "
            "certificate leaf[field.1.2.840.113635.100.6.1.13]");
  EXPECT_THAT(ccswitch_code_requirement("com.ccswitch.desktop", "TEAM123456"),
              ::testing::EndsWith(" and certificate leaf[subject.OU] = \"TEAM123456\""));
}

// The fake cp greps whole lines, so only the exact argument applications+"/" is denied. The first
// copy fails, and the installer retries in home/Applications, which it has to create.
TEST(CcswitchInstall, FallsBackToTheUserFolderWithoutWriteAccess) {
  Rig rig;
  rig.flag("cp.deny", rig.env.applications + "/\n");
  const fs::path user_apps = rig.root.path() / "home" / "Applications";
  ASSERT_FALSE(fs::exists(user_apps));

  ASSERT_THAT(rig.install(), IsOk());

  const std::string target = (user_apps / "CC Switch.app").string();
  // The fallback destination has no trailing slash, unlike the first attempt; the test pins both
  // argument lists.
  EXPECT_EQ(rig.tools.calls("cp"), (Calls{{"-R", rig.bundle(), rig.env.applications + "/"},
                                          {"-R", rig.bundle(), user_apps.string()}}));
  EXPECT_EQ(rig.tools.calls("xattr"), (Calls{{"-dr", "com.apple.quarantine", target}}));
  EXPECT_EQ(rig.tools.calls("open"), (Calls{{target}}));
  EXPECT_EQ(test::read_file(target + "/Contents/Info.plist"), "new");
  // The log names the folder that received the copy.
  EXPECT_THAT(rig.records(),
              ElementsAre(kMounting, std::pair<int, std::string>{
                                         98, "CC-switch 已安装到 个人应用程序文件夹（" + user_apps.string() + "）"}));

  // A second run replaces the copy in the user folder as well.
  Rig::put(user_apps / "CC Switch.app" / "stale", "x");
  // A second run on the same rig. The user folder now exists, and the stale file shows whether the
  // old bundle there is removed before the copy.
  ASSERT_THAT(rig.install(), IsOk());
  EXPECT_FALSE(fs::exists(user_apps / "CC Switch.app" / "stale"));
  EXPECT_TRUE(fs::exists(user_apps / "CC Switch.app" / "Contents" / "Info.plist"));
}

// codesign.fail makes every verification fail. The first one, on the image, ends the step, and the
// tool's stderr text is appended to the message.
TEST(CcswitchInstall, BundleFailingVerificationIsNeverCopiedOrLaunched) {
  Rig rig;
  rig.flag("codesign.fail", "CC Switch.app: a sealed resource is missing or invalid\n");

  const auto st = rig.install();
  EXPECT_THAT(st, HasError("CC-switch 安装包签名校验失败：CC Switch.app: a sealed resource is missing or invalid\n"));
  EXPECT_THAT(rig.tools.calls("cp"), IsEmpty());
  EXPECT_THAT(rig.tools.calls("xattr"), IsEmpty());
  EXPECT_THAT(rig.tools.calls("open"), IsEmpty());
  EXPECT_TRUE(fs::is_empty(rig.env.applications));
  // The detach still runs after the failed verification, so the image does not stay mounted.
  EXPECT_THAT(rig.order(), ElementsAre("hdiutil detach", "hdiutil attach", "codesign --verify",
                                       "hdiutil detach"));
  EXPECT_THAT(rig.records(), ElementsAre(kMounting));
}

// Builds a minimal plist with the executable name and LSMinimumSystemVersion set to minimum, to
// drive the version check.
std::string info_plist(const std::string& minimum) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleExecutable</key>\n\t<string>cc-switch</string>\n"
         "\t<key>LSMinimumSystemVersion</key>\n\t<string>" + minimum + "</string>\n</dict>\n</plist>\n";
}

// A bundle that needs 12.0, on a Mac that reports 10.13.6, is refused after the signature check
// and before any copy. The message quotes both versions.
TEST(CcswitchInstall, BundleNeedingANewerMacosIsRefusedBeforeTheCopy) {
  Rig rig;
  Rig::put(rig.volume / "CC Switch.app" / "Contents" / "Info.plist", info_plist("12.0"));
  // macos_version is a callable, so each test can set the running system's version or report none.
  rig.env.macos_version = [] { return std::optional<std::string>("10.13.6"); };

  const auto st = rig.install();
  EXPECT_THAT(st, HasError("此 Mac 的系统版本为 macOS 10.13.6，而这一版 CC-switch 需要 macOS 12.0 或更高版本，"
                           "无法在本机运行。请升级 macOS 后重试。"));
  // There is no cp between the verification and the detach.
  EXPECT_THAT(rig.order(), ElementsAre("hdiutil detach", "hdiutil attach", "codesign --verify",
                                       "hdiutil detach"));  // verified, then detached
  EXPECT_TRUE(fs::is_empty(rig.mount_point));
  EXPECT_TRUE(fs::is_empty(rig.env.applications));
  EXPECT_THAT(rig.records(), ElementsAre(kMounting));
}

// The version check refuses only when the running version is known, the bundle's minimum is
// readable, and the running version is lower. Equal versions pass, and so do an unparsable plist
// and an unknown running version.
TEST(CcswitchInstall, BundleThatRunsHereOrWhoseNeedsAreUnknownIsInstalled) {
  struct Case { const char* what; std::string plist; std::optional<std::string> running; };
  const Case cases[] = {
      {"same version", info_plist("12.0"), "12.0"},
      {"newer system", info_plist("10.15"), "14.5"},
      {"no readable Info.plist", "new", "10.13.6"},
      {"running version unknown", info_plist("12.0"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    Rig::put(rig.volume / "CC Switch.app" / "Contents" / "Info.plist", c.plist);
    // The lambda captures the case's version by value, so the callable keeps its own copy.
    rig.env.macos_version = [v = c.running] { return v; };
    ASSERT_THAT(rig.install(), IsOk());
    EXPECT_THAT(rig.records(), ElementsAre(kMounting, kInstalled));
  }
}

// Failure points in the order the step reaches them. attach_tried says whether hdiutil attach ran.
// detached_after counts only a detach after that attach, so the cleanup detach before it does not
// count. mounting_reported says whether the message at 95 went out before the failure.
TEST(CcswitchInstall, FailuresEndTheStepAndDetachOnlyAfterAMount) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> setup;
    std::string error;  // empty: the system's own error text, checked for presence only
    bool attach_tried;
    bool detached_after;
    bool mounting_reported = true;
  };
  // Each setup runs on a fresh rig. The image path check comes before the message at 95, unlike
  // every other case here. Cases without numbered lines: a file at the mount point path blocks
  // creating the folder; removing a fake leaves tool_path naming a missing file, so the tool
  // cannot start and no call is recorded; attach.fail's stderr holds a byte that is not UTF-8, and
  // the error quotes it with a replacement; attach.vanish deletes the mount point, so listing it
  // fails with ENOENT's text, and the detach still runs.
  const std::vector<Case> cases = {
      {"image path not UTF-8",
       [](Rig& r) { r.image = r.root.path() / "work" / "\xff.dmg"; }, "安装包路径包含非法字符", false, false,
       false},
      {"mount point path not UTF-8",
       [](Rig& r) {
         // A folder whose name is not valid UTF-8. The mount point below it is refused before any
         // attach, but after the message at 95.
         r.env.system_temp = r.root.path() / "\xfe";
         fs::create_directories(r.env.system_temp);
       },
       "挂载点路径非法", false, false},
      {"mount point cannot be created",
       [](Rig& r) { test::write_file(r.mount_point, "a file in the way"); }, "", false, false},
      {"hdiutil cannot be started", [](Rig& r) { r.tools.remove("hdiutil"); }, "无法运行 hdiutil", false,
       false},
      {"mount command fails",
       [](Rig& r) { r.flag("attach.fail", "hdiutil: attach failed - image not recognized \xff\n"); },
       "挂载 dmg 失败：hdiutil: attach failed - image not recognized \xEF\xBF\xBD\n", true, false},
      {"volume cannot be listed", [](Rig& r) { r.flag("attach.vanish"); },
       std::generic_category().message(ENOENT), true, true},
      {"no bundle on the volume",
       [](Rig& r) {
         // The search must accept none of these: an upper-case .APP suffix, a name that is only
         // ".app", a regular file named notes.app.txt, and a link to a real bundle outside the
         // image.
         fs::remove_all(r.volume / "CC Switch.app");
         fs::create_directories(r.volume / "Tool.APP");
         fs::create_directories(r.volume / ".app");
         Rig::put(r.volume / "notes.app.txt", "");
         // A link is no bundle, even when it points at one outside the image.
         fs::create_directories(r.root.path() / "elsewhere" / "Other.app");
         fs::create_directory_symlink(r.root.path() / "elsewhere" / "Other.app", r.volume / "Linked.app");
       },
       "dmg 内未找到 .app", true, true},
      {"bundle path not UTF-8",
       [](Rig& r) {
         // The only bundle now has a name that starts with a byte that is not UTF-8. The search
         // finds it but its path is refused; the image is already attached, so a detach follows.
         fs::remove_all(r.volume / "CC Switch.app");
         fs::create_directories(r.volume / "\xff.app");
       },
       ".app 路径非法", true, true},
      {"codesign cannot be started", [](Rig& r) { r.tools.remove("codesign"); },
       "CC-switch 安装包签名校验失败：" + std::generic_category().message(ENOENT), true, true},
      {"no home folder after a failed system copy",
       [](Rig& r) {
         // Denying the system folder forces the fallback, and with no home folder the fallback
         // cannot be located.
         r.flag("cp.deny", r.env.applications + "/\n");
         r.env.home = [] { return std::optional<std::string>(); };
       },
       "无法定位主目录", true, true},
      {"user Applications folder cannot be created",
       [](Rig& r) {
         r.flag("cp.deny", r.env.applications + "/\n");
         // A file at home/Applications blocks creating the fallback folder; the case only expects
         // a non-empty system message.
         Rig::put(r.root.path() / "home" / "Applications", "a file in the way");
       },
       "", true, true},
      {"user Applications folder path not UTF-8",
       [](Rig& r) {
         r.flag("cp.deny", r.env.applications + "/\n");
         // The home folder's name is not UTF-8, so the fallback path is refused.
         r.env.home = [h = (r.root.path() / "\xfd").string()] { return std::optional<std::string>(h); };
       },
       "路径非法", true, true},
      {"cp cannot be started", [](Rig& r) { r.tools.remove("cp"); }, "拷贝 .app 失败", true, true},
      {"user copy fails",
       [](Rig& r) {
         // Both destinations are denied, each listed as its exact cp argument: the applications
         // folder with a slash, the user folder without one.
         r.flag("cp.deny", r.env.applications + "/\n" +
                               (r.root.path() / "home" / "Applications").string() + "\n");
       },
       "拷贝 CC-switch 到 Applications 失败（可能需要权限）", true, true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    c.setup(rig);
    const auto st = rig.install();
    ASSERT_FALSE(st.ok());
    // An empty expected error means the text comes from the system, so the test only checks that
    // some message exists.
    if (c.error.empty()) EXPECT_FALSE(st.error().message.empty());
    else EXPECT_EQ(st.error().message, c.error);

    // Counts the attaches, and counts detaches only after an attach has been seen. For example,
    // the calls detach, attach, detach give 1 and 1.
    int attaches = 0, detaches_after = 0;
    for (const auto& call : rig.tools.calls("hdiutil")) {
      if (call.at(0) == "attach") ++attaches;
      else if (attaches > 0 && call.at(0) == "detach") ++detaches_after;
    }
    EXPECT_EQ(attaches, c.attach_tried ? 1 : 0);
    EXPECT_EQ(detaches_after, c.detached_after ? 1 : 0);
    // No failure may clear quarantine or launch anything.
    EXPECT_THAT(rig.tools.calls("xattr"), IsEmpty());
    EXPECT_THAT(rig.tools.calls("open"), IsEmpty());
    if (c.mounting_reported) EXPECT_THAT(rig.records(), ElementsAre(kMounting));
    else EXPECT_THAT(rig.records(), IsEmpty());
  }
}

// Only the check at the destination fails here.
TEST(CcswitchInstall, CopyFailingVerificationAtItsDestinationIsRemovedAndNeverLaunched) {
  // The bundle on the image passes; what lands in the Applications folder does not (a
  // copy swapped or altered on the way). It is removed, not freed from quarantine, not
  // opened, and the import links are not pointed at it.
  Rig rig;
  forget_installed_ccswitch();
  const std::string target = (fs::path(rig.env.applications) / "CC Switch.app").string();
  // Replaces the fake codesign with one that notes the call and then exits 1 with a message when
  // its last argument equals the shell-quoted target; with any other argument it succeeds.
  rig.tools.add("codesign", {.script = kNote + "\n[ \"${@: -1}\" = " + test::shell_quote(target) +
                                       " ] && { echo 'code object is not signed at all' >&2; exit 1; }\nexit 0"});
  const auto st = rig.install();
  EXPECT_THAT(st, HasError("CC-switch 安装后签名复核失败：code object is not signed at all\n"));
  // The copy that failed the check is deleted from Applications.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_THAT(rig.tools.calls("xattr"), IsEmpty());
  EXPECT_THAT(rig.tools.calls("open"), IsEmpty());
  // After the second verification fails, only the detach follows.
  EXPECT_THAT(rig.order(), ElementsAre("hdiutil detach", "hdiutil attach", "codesign --verify", "cp -R",
                                       "codesign --verify", "hdiutil detach"));
  // After this failure, the env yields no verified bundle.
  EXPECT_FALSE(verified_ccswitch_bundle(rig.env).ok());
}

TEST(CcswitchInstall, EarlierCopyThatCannotBeRemovedEndsTheStepBeforeAnyCopy) {
  // Half of the old bundle would stay and the new one be copied into it: the step ends
  // instead, with the old copy's path and the system's reason, and nothing is copied.
  Rig rig;
  const fs::path old = fs::path(rig.env.applications) / "CC Switch.app";
  Rig::put(old / "Contents" / "Info.plist", "old");
  // Some file systems or users cannot set the flag, so the test is skipped instead of failing.
  if (!test::set_immutable(old / "Contents" / "Info.plist", true)) {
    GTEST_SKIP() << "this file system or user cannot set the immutable attribute";
  }
  const auto st = rig.install();
  // The flag is cleared right after the run and before any check, so the temporary folder can
  // still be deleted.
  test::set_immutable(old / "Contents" / "Info.plist", false);
  EXPECT_THAT(st, HasError(::testing::StartsWith("无法移除旧版 CC-switch（" + old.string() + "）：")));
  EXPECT_THAT(rig.tools.calls("cp"), IsEmpty());
  EXPECT_THAT(rig.tools.calls("xattr"), IsEmpty());
  EXPECT_THAT(rig.tools.calls("open"), IsEmpty());
  // The old file keeps its content.
  EXPECT_EQ(test::read_file(old / "Contents" / "Info.plist"), "old");
}

// For a link, no hdiutil call may run at all, not even the cleanup detach. For a folder that
// others can write to, a detach is accepted but an attach is not.
TEST(CcswitchInstall, MountPointNotPrivateToThisUserIsRefusedBeforeTheMount) {
  struct Case { const char* what; std::function<void(Rig&)> plant; };
  const std::vector<Case> cases = {
      {"a link to another folder",
       [](Rig& r) {
         fs::create_directories(r.root.path() / "elsewhere");
         fs::create_directory_symlink(r.root.path() / "elsewhere", r.mount_point);
       }},
      {"writable by others",
       [](Rig& r) {
         fs::create_directories(r.mount_point);
         // perms::all with replace sets mode 0777, so the group and others can write.
         fs::permissions(r.mount_point, fs::perms::all, fs::perm_options::replace);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    c.plant(rig);
    const auto st = rig.install();
    EXPECT_THAT(st, HasError("临时文件夹 " + rig.mp() +
                             " 不安全（它是链接、属于其他用户或可被其他用户写入），已停止安装。请删除该文件夹后重试"));
    // No hdiutil call may have attach among its arguments.
    EXPECT_THAT(rig.tools.calls("hdiutil"),
                ::testing::Each(::testing::Not(::testing::Contains("attach"))));
    if (fs::is_symlink(rig.mount_point)) {
      EXPECT_THAT(rig.tools.calls("hdiutil"), IsEmpty());
    }
    EXPECT_TRUE(fs::is_empty(rig.env.applications));
  }
  // A fresh mount point is this user's alone.
  Rig rig;
  ASSERT_THAT(rig.install(), IsOk());
  // A mount point that the installer creates itself has mode 0700: owner_all, and nothing for the
  // group or others.
  EXPECT_EQ(fs::status(rig.mount_point).permissions() & fs::perms::all, fs::perms::owner_all);
}

// With a one-second limit and a fake that sleeps 60 seconds, the installer has to end the tool and
// report its name and the limit.
TEST(CcswitchInstall, StuckToolsAreEndedAndReported) {
  struct Case { const char* tool; std::string error; };
  const std::vector<Case> cases = {
      {"hdiutil", "挂载 dmg 失败：hdiutil 在 1 秒内没有结束，已被终止"},
      {"codesign", "CC-switch 安装包签名校验失败：codesign 在 1 秒内没有结束，已被终止"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    Rig rig;
    rig.env.tool_time_limit = std::chrono::seconds(1);
    // detach is exempt, so the cleanup detach and the final detach still return; every other call
    // of this tool hangs.
    rig.tools.add(c.tool, {.script = kNote + "\n[ \"$1\" = detach ] || exec sleep 60"});
    const auto st = rig.install();
    EXPECT_THAT(st, HasError(c.error));
    EXPECT_THAT(rig.tools.calls("cp"), IsEmpty());
    EXPECT_THAT(rig.tools.calls("open"), IsEmpty());
  }
}

// tool_path does not use PATH. With the env that make_env gives, macOS tools resolve to fixed
// system paths and Windows tools to windows_system_dir.
TEST(CcswitchInstall, ToolsComeFromTheirFixedPlacesNeverFromPath) {
  Env env = test::make_env(TargetOs::macos, "/nowhere");
  EXPECT_EQ(tool_path(env, "hdiutil"), "/usr/bin/hdiutil");
  EXPECT_EQ(tool_path(env, "codesign"), "/usr/bin/codesign");
  EXPECT_EQ(tool_path(env, "cp"), "/bin/cp");
  EXPECT_EQ(tool_path(env, "xattr"), "/usr/bin/xattr");
  EXPECT_EQ(tool_path(env, "open"), "/usr/bin/open");
  env.os = TargetOs::windows;
  env.windows_system_dir = "C:\\Windows\\System32";
  EXPECT_THAT(tool_path(env, "reg.exe"), ::testing::EndsWith("reg.exe"));
  EXPECT_THAT(tool_path(env, "reg.exe"), ::testing::StartsWith("C:\\Windows\\System32"));
  // Once tools_dir is set, it takes priority even for a Windows tool, and the name is joined to it
  // with a slash.
  env.tools_dir = "/stand-ins";
  EXPECT_EQ(tool_path(env, "rundll32.exe"), "/stand-ins/rundll32.exe");
}

}  // namespace
}  // namespace tessary::installer
