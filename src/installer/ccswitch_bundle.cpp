#include "installer/ccswitch_bundle.h"

#include <mutex>
#include <optional>
#include <vector>

#include "base/utf8.h"
#include "installer/ccswitch_install.h"
#include "platform/fs.h"

namespace tessary::installer {
namespace {

// The bundle name CC Switch's release image carries.
constexpr std::string_view kBundleName = "CC Switch.app";

std::mutex g_mutex;
std::string g_installed;  // guarded by g_mutex

}  // namespace

Status verify_ccswitch_signature(const Env& env, const std::string& bundle) {
  // "-R=<text>" is one argument: codesign takes "=<text>" as the option's value, and the
  // leading "=" marks it as requirement text rather than the path of a requirement file.
  platform::ProcessSpec spec{
      tool_path(env, "codesign"),
      {"--verify", "--deep", "--strict",
       "-R=" + ccswitch_code_requirement(env.ccswitch_bundle_id, env.codesign_team_id), bundle},
      true,
      env.tool_time_limit};
  auto verified = env.run_process(spec);
  if (!verified.ok()) return make_error(verified.error().message);
  if (verified->timed_out) return make_error(tool_timeout_text("codesign", env.tool_time_limit));
  if (verified->exit_code != 0) return make_error(to_valid_utf8(verified->err));
  return {};
}

void remember_installed_ccswitch(const std::string& bundle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_installed = bundle;
}

void forget_installed_ccswitch() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_installed.clear();
}

Result<std::string> verified_ccswitch_bundle(const Env& env) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_installed.empty()) return g_installed;
  }
  std::vector<std::string> candidates;
  if (!env.applications.empty()) candidates.push_back(platform::fs::join(env.applications, kBundleName));
  if (const auto home = env.home ? env.home() : std::nullopt; home && !home->empty()) {
    candidates.push_back(platform::fs::join(platform::fs::join(*home, "Applications"), kBundleName));
  }
  for (const auto& bundle : candidates) {
    const auto entry = platform::fs::status(bundle);
    // A real folder only: a link could be swapped for another target after the check.
    if (!entry.ok() || entry->type != platform::fs::FileType::directory) continue;
    if (verify_ccswitch_signature(env, bundle).ok()) return bundle;
  }
  return make_error(
      "未找到通过签名校验的 CC-switch（已在 /Applications 与 ~/Applications 中查找），"
      "为保护你的 API Key，未发送导入请求。请先安装 CC-switch 后重试");
}

}  // namespace tessary::installer
