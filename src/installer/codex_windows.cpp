#include "installer/codex_windows.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/text.h"
#include "base/utf8.h"
#include "installer/report.h"
#include "platform/fs.h"

namespace tessary::installer {
namespace {

constexpr std::string_view kTask = "codex";

// Output of a failed winget run that still means Codex is there or up to date.
constexpr std::array<std::string_view, 6> kSuccessMarkers = {
    "already installed", "已安装", "no available upgrade", "no applicable upgrade", "无可用升级", "无适用于",
};

// Longest piece of winget's output quoted back to the user, in characters.
constexpr std::size_t kMaxQuoted = 160;

// White_Space in the Unicode Character Database.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The combined output trimmed of white space at both ends and cut to its first
// kMaxQuoted characters.
std::string quoted_excerpt(std::string_view combined) {
  const std::u32string text = decode_utf8(combined);
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_unicode_space(text[begin])) ++begin;
  while (end > begin && is_unicode_space(text[end - 1])) --end;
  const std::size_t len = std::min(end - begin, kMaxQuoted);
  return encode_utf8(std::u32string_view(text).substr(begin, len));
}

void open_link(const Env& env, const std::string& link) {
  // The opener's outcome tells nothing reliable; the user is told where to look either way.
  (void)env.run_process(
      {tool_path(env, "rundll32.exe"), {"url.dll,FileProtocolHandler", link}, false, env.quick_tool_time_limit});
}

}  // namespace

std::optional<std::string> find_winget(const Env& env) {
  // Found in the absolute PATH folders only (the runner skips empty and relative ones).
  const auto probe = env.run_process({"winget", {"--version"}, false, env.quick_tool_time_limit});
  if (probe.ok() && probe->timed_out) return std::nullopt;
  if (probe.ok() && probe->exit_code == 0) return std::string("winget");

  const auto base = env.local_app_data ? env.local_app_data() : std::nullopt;
  if (!base) return std::nullopt;
  namespace fs = platform::fs;
  const std::string candidate =
      fs::join(fs::join(fs::join(*base, "Microsoft"), "WindowsApps"), "winget.exe");
  // The per-user winget is an app execution alias, a reparse point that cannot be
  // followed like a link: ask about the entry itself.
  const auto entry = fs::status(candidate);
  if (!entry.ok() || entry->type == fs::FileType::not_found) return std::nullopt;
  return candidate;
}

void open_codex_store_page(const Env& env, Channel& channel) {
  const auto probe =
      env.run_process({tool_path(env, "reg.exe"), {"query", "HKCR\\ms-windows-store"}, false, env.quick_tool_time_limit});
  if (probe.ok() && probe->exit_code == 0) {
    open_link(env, "ms-windows-store://pdp/?ProductId=" + env.codex_store_id);
    report(channel, kTask, TaskStatus::running, 90,
           "已打开微软商店的 Codex 页面，请点击【获取/安装】完成安装（其余组件不受影响，将继续进行）");
    return;
  }
  open_link(env, "https://" + env.store_web_host + "/detail/" + env.codex_store_id + "?hl=zh-CN&gl=CN");
  report(channel, kTask, TaskStatus::running, 90,
         "本机未检测到微软商店，已在浏览器打开 Codex 官方页面（" + env.store_web_host +
             "），请点击页面上的【Install/下载】按钮安装（其余组件不受影响，将继续进行）");
}

Status install_codex_windows(const Env& env, Channel& channel) {
  const auto winget = find_winget(env);
  if (!winget) {
    report(channel, kTask, TaskStatus::running, 50, "未检测到 winget，改为打开 Codex 安装页面...");
    open_codex_store_page(env, channel);
    return {};
  }

  const auto run = env.run_process({*winget,
                                    {"install", "--id", env.codex_store_id, "--source", "msstore",
                                     "--accept-package-agreements", "--accept-source-agreements"},
                                    true, env.winget_time_limit});
  if (!run) return make_error("无法启动 winget", run.error().message);
  if (run->timed_out) {
    report(channel, kTask, TaskStatus::running, 60,
           "winget 自动安装未成功（" + tool_timeout_text("winget", env.winget_time_limit) + "），改为打开 Codex 安装页面...");
    open_codex_store_page(env, channel);
    return {};
  }
  if (run->exit_code == 0) return {};

  const std::string combined = to_valid_utf8(run->out) + to_valid_utf8(run->err);
  const std::string lower = ascii_lower(combined);
  for (auto marker : kSuccessMarkers) {
    if (lower.find(marker) != std::string::npos) return {};
  }

  report(channel, kTask, TaskStatus::running, 60,
         "winget 自动安装未成功（" + quoted_excerpt(combined) + "），改为打开 Codex 安装页面...");
  open_codex_store_page(env, channel);
  return {};
}

}  // namespace tessary::installer
