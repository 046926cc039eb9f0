/*
 * Assembles the installer's real environment from the build-time configuration and the running OS,
 * and maps OS tool names to the program paths to start. product_env fills every service and
 * setting of Env. tool_path and tool_timeout_text serve the tool-running code that reads those Env
 * fields.
 */
#include "installer/env.h"

#include <cstdlib>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "platform/fs.h"
#include "platform/os_version.h"
#include "platform/paths.h"
#include "tessary_config.h"

namespace tessary::installer {

std::string tool_path(const Env& env, std::string_view name) {
  switch (env.os) {
    case TargetOs::macos:
      if (!env.tools_dir.empty()) return platform::fs::join(env.tools_dir, name);
      // With no tools folder, "cp" maps to "/bin/cp" and any other name such as "open" maps to
      // "/usr/bin/open".
      return (name == "cp" ? "/bin/" : "/usr/bin/") + std::string(name);
    case TargetOs::windows:
      if (!env.tools_dir.empty()) return platform::fs::join(env.tools_dir, name);
      if (!env.windows_system_dir.empty()) return platform::fs::join(env.windows_system_dir, name);
      // With neither a tools folder nor a system folder, Windows falls back to the bare name, as
      // Linux always does.
      break;
    case TargetOs::linux:
      break;
  }
  return std::string(name);
}

std::string tool_timeout_text(std::string_view tool, std::chrono::seconds limit) {
  // ("winget", 1800 s) gives "winget 在 1800 秒内没有结束，已被终止".
  return std::string(tool) + " 在 " + std::to_string(limit.count()) + " 秒内没有结束，已被终止";
}

Env product_env() {
  Env env;
  const std::string_view os = config::TARGET_OS;
  // Any configured OS other than "macos" or "windows" is treated as Linux.
  env.os = os == "macos" ? TargetOs::macos : os == "windows" ? TargetOs::windows : TargetOs::linux;
  env.os_name = std::string(os);
  env.arch_name = std::string(config::TARGET_ARCH);

  env.run_process = platform::run_process;
  env.sleep = platform::sleep_for;

  env.system_temp = platform::system_temp_dir();
  env.applications = std::string(config::APPLICATIONS_DIR);
  env.home = platform::home_dir;
  env.local_app_data = platform::local_app_data_dir;
#if defined(__APPLE__)
  env.macos_version = platform::macos_product_version;
#endif
  // The variable is read on every call, so later changes to the process environment are seen.
  env.env_var = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
#if defined(_WIN32)
  // Windows has no superuser check here and always reports false.
  env.is_root = [] { return false; };
#else
  env.is_root = [] { return ::geteuid() == 0; };
#endif

  env.run_http.connect_timeout = std::chrono::seconds(15);
  env.run_http.total_timeout = std::chrono::seconds(600);
  env.run_http.extra_ca_file = std::string(config::EXTRA_CA_FILE);
  env.make_http_client = platform::HttpClient::create;

  env.relay_name = std::string(config::RELAY_NAME);
  env.relay_homepage = std::string(config::RELAY_HOMEPAGE);
  env.ccswitch_repo = std::string(config::CCSWITCH_REPO);
  env.fallback_version = std::string(config::CCSWITCH_FALLBACK_VERSION);
  // The prefixes are copied in their configured order.
  for (auto p : config::GITHUB_PROXY_PREFIXES) env.proxy_prefixes.emplace_back(p);
  env.github_api_base = std::string(config::GITHUB_API_BASE);
  env.github_web_base = std::string(config::GITHUB_WEB_BASE);
  env.codex_store_id = std::string(config::CODEX_STORE_ID);
  env.store_web_host = std::string(config::STORE_WEB_HOST);
  env.codesign_team_id = std::string(config::CODESIGN_TEAM_ID);
  env.ccswitch_bundle_id = std::string(config::CCSWITCH_BUNDLE_ID);
  env.fallback_sha256 = std::string(config::CCSWITCH_FALLBACK_SHA256);
  // Converts MiB to bytes, so 512 gives 536870912.
  env.download_limit = config::CCSWITCH_DOWNLOAD_LIMIT_MIB * 1024ull * 1024ull;
  env.allow_plain_http = config::ALLOW_PLAIN_HTTP;
  env.tools_dir = std::string(config::TOOLS_DIR);
  env.windows_system_dir = platform::windows_system_dir();
  return env;
}

}  // namespace tessary::installer
