#include "installer/ccswitch_install.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/plist.h"
#include "base/utf8.h"
#include "installer/ccswitch_bundle.h"
#include "installer/private_dir.h"
#include "installer/report.h"
#include "platform/fs.h"

namespace tessary::installer {
namespace fs = platform::fs;

namespace {

constexpr std::string_view kTask = "ccswitch";

// "CC Switch.app" → "app"; ".app" and "Tool" have none.
bool has_app_extension(const std::string& file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return file_name.compare(dot + 1, std::string::npos, "app") == 0;
}

// One of the system's tools, by its fixed path (tool_path), with a time limit.
platform::ProcessSpec tool(const Env& env, std::string_view name, std::vector<std::string> args,
                           bool capture = false, std::optional<std::chrono::seconds> limit = std::nullopt) {
  return platform::ProcessSpec{tool_path(env, name), std::move(args), capture,
                               limit.value_or(env.tool_time_limit)};
}

// The copy at `target` (of a bundle verified on the image) as it is now: a copy that fails
// is removed again and never opened.
Status verify_copy(const Env& env, const std::string& target) {
  if (Status verified = verify_ccswitch_signature(env, target); !verified) {
    (void)fs::remove_tree(target);
    return make_error("CC-switch 安装后签名复核失败：" + verified.error().message);
  }
  return {};
}

// An earlier copy at `target` goes before the new one is copied (a link there is removed,
// never followed); one that cannot be removed ends the installation.
Status remove_earlier_copy(const std::string& target) {
  if (Status removed = fs::remove_tree(target); !removed) {
    return make_error("无法移除旧版 CC-switch（" + target + "）：" + removed.error().message);
  }
  return {};
}

// Runs a tool whose outcome does not matter.
void run_ignored(const Env& env, platform::ProcessSpec spec) { (void)env.run_process(spec); }

// Whole contents of a small file (an Info.plist); nothing when it cannot be read or is
// larger than `cap` bytes.
std::optional<std::string> read_small_file(const std::string& path, std::size_t cap) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string data;
  char chunk[8192];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    data.append(chunk, n);
    if (data.size() > cap) break;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || data.size() > cap) return std::nullopt;
  return data;
}

// Refuses a bundle whose Info.plist asks for a newer macOS than this one. When either
// version is unknown (no readable Info.plist, no LSMinimumSystemVersion, no version of the
// running system) nothing is refused.
Status check_minimum_system(const Env& env, const std::string& bundle) {
  if (!env.macos_version) return {};
  const auto info = read_small_file(fs::join(fs::join(bundle, "Contents"), "Info.plist"), 1u << 20);
  if (!info) return {};
  const auto minimum = plist::top_level_string(*info, "LSMinimumSystemVersion");
  if (!minimum) return {};
  const auto running = env.macos_version();
  if (!running) return {};
  const auto order = plist::compare_versions(*running, *minimum);
  if (!order || *order >= 0) return {};
  return make_error("此 Mac 的系统版本为 macOS " + *running + "，而这一版 CC-switch 需要 macOS " +
                    *minimum + " 或更高版本，无法在本机运行。请升级 macOS 后重试。");
}

// Everything between a successful mount and the detach. Returns the folder the bundle
// was copied into; the caller detaches whatever happens here.
Result<std::string> install_from_volume(const Env& env, const std::string& mount_point) {
  auto listing = fs::list_directory(mount_point);
  if (!listing) return listing.error();
  // The listing is sorted by name, so the choice does not depend on the file system's
  // listing order.
  std::vector<std::string> apps;
  for (const fs::DirEntry& entry : *listing) {
    // A link named *.app could point outside the image (at another signed app on the
    // machine), which would then be verified, copied and launched in its place.
    if (entry.type == fs::FileType::symlink) continue;
    if (has_app_extension(entry.name)) apps.push_back(entry.name);
  }
  if (apps.empty()) return make_error("dmg 内未找到 .app");
  const std::string& name = apps.front();
  const std::string bundle = fs::join(mount_point, name);

  if (name.empty()) return make_error("无法取得 .app 名称");
  if (!is_valid_utf8(bundle)) return make_error(".app 路径非法");

  // The image came through third-party mirrors and the copy is freed from quarantine
  // and launched: only CC Switch, signed through Developer ID, goes any further.
  if (Status verified = verify_ccswitch_signature(env, bundle); !verified) {
    return make_error("CC-switch 安装包签名校验失败：" + verified.error().message);
  }
  if (Status runs_here = check_minimum_system(env, bundle); !runs_here) return runs_here.error();

  std::string folder = env.applications;
  std::string target = fs::join(env.applications, name);
  if (Status removed = remove_earlier_copy(target); !removed) return removed.error();
  auto system_copy = env.run_process(tool(env, "cp", {"-R", bundle, env.applications + "/"}));
  if (!system_copy.ok() || system_copy->exit_code != 0 || system_copy->timed_out) {
    const auto home = env.home ? env.home() : std::nullopt;
    if (!home) return make_error("无法定位主目录");
    const std::string user_apps = fs::join(*home, "Applications");
    if (Status made = fs::make_directories(user_apps); !made) return made.error();
    folder = user_apps;
    target = fs::join(user_apps, name);
    if (!is_valid_utf8(user_apps)) return make_error("路径非法");
    if (Status removed = remove_earlier_copy(target); !removed) return removed.error();
    auto user_copy = env.run_process(tool(env, "cp", {"-R", bundle, user_apps}));
    if (!user_copy.ok()) return user_copy.error().wrap("拷贝 .app 失败");
    if (user_copy->timed_out) return make_error("拷贝 .app 失败：" + tool_timeout_text("cp", env.tool_time_limit));
    if (user_copy->exit_code != 0) {
      return make_error("拷贝 CC-switch 到 Applications 失败（可能需要权限）");
    }
  }

  if (!is_valid_utf8(target)) return make_error(".app 路径非法");
  if (Status verified = verify_copy(env, target); !verified) return verified.error();
  remember_installed_ccswitch(target);
  run_ignored(env, tool(env, "xattr", {"-dr", "com.apple.quarantine", target}));
  run_ignored(env, tool(env, "open", {target}, false, env.quick_tool_time_limit));
  return folder;
}

}  // namespace

std::string ccswitch_code_requirement(std::string_view bundle_id, std::string_view team_id) {
  // CC Switch's own identifier (any Developer ID signed app would pass the rest), signed
  // through Apple's Developer ID chain: the intermediate carries the Developer ID CA
  // marker, the leaf the Developer ID Application marker.
  std::string req = "identifier \"";
  req += bundle_id;
  req +=
      "\" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] and "
      "certificate leaf[field.1.2.840.113635.100.6.1.13]";
  if (!team_id.empty()) {
    req += " and certificate leaf[subject.OU] = \"";
    req += team_id;
    req += "\"";
  }
  return req;
}

Status finalize_ccswitch_install(const Env& env, const std::string& image, Channel& channel) {
  if (!is_valid_utf8(image)) return make_error("安装包路径包含非法字符");
  report(channel, kTask, TaskStatus::running, 95, "正在挂载并安装 CC-switch（macOS）...");

  const std::string mount_point = fs::join(env.system_temp, "ccswitch-dmg-mount");
  if (!is_valid_utf8(mount_point)) return make_error("挂载点路径非法");

  // An image left mounted by an earlier run would make the mount fail. A link planted
  // under the fixed name (it could name another volume) is never handed to detach.
  if (const auto entry = fs::status(mount_point);
      entry.ok() && (entry->type == fs::FileType::directory || entry->type == fs::FileType::not_found)) {
    run_ignored(env, tool(env, "hdiutil", {"detach", "-quiet", mount_point}, false, env.quick_tool_time_limit));
  }

  // A fixed name in the temporary folder: only a private folder of this user is mounted on.
  if (auto made = private_work_dir(mount_point); !made) return made.error();

  auto mounted = env.run_process(tool(
      env, "hdiutil", {"attach", "-nobrowse", "-quiet", "-mountpoint", mount_point, image}, true));
  if (!mounted.ok()) return mounted.error().wrap("无法运行 hdiutil");
  if (mounted->timed_out) {
    // It may have mounted after all: let go of the mount point either way.
    run_ignored(env, tool(env, "hdiutil", {"detach", "-quiet", mount_point}, false, env.quick_tool_time_limit));
    return make_error("挂载 dmg 失败：" + tool_timeout_text("hdiutil", env.tool_time_limit));
  }
  if (mounted->exit_code != 0) return make_error("挂载 dmg 失败：" + to_valid_utf8(mounted->err));

  const auto installed = install_from_volume(env, mount_point);
  run_ignored(env, tool(env, "hdiutil", {"detach", "-quiet", mount_point}, false, env.quick_tool_time_limit));
  if (!installed.ok()) return installed.error();

  // The system folder keeps its familiar name; the fallback names the folder itself.
  report(channel, kTask, TaskStatus::running, 98,
         *installed == env.applications
             ? std::string("CC-switch 已安装到 应用程序（/Applications）")
             : "CC-switch 已安装到 个人应用程序文件夹（" + *installed + "）");
  return {};
}

}  // namespace tessary::installer
