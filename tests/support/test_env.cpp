#include "support/test_env.h"

namespace tessary::test {

installer::Env loopback_mac_env(const std::filesystem::path& root, const std::string& base_url) {
  using namespace std::chrono_literals;
  installer::Env env;
  env.os = installer::TargetOs::macos;
  env.os_name = "macos";
  env.arch_name = "x86_64";
  env.run_process = platform::run_process;
  env.sleep = [](std::chrono::milliseconds) {};
  env.system_temp = (root / "temp").string();
  env.applications = (root / "Applications").string();
  env.home = [home = (root / "home").string()] { return std::optional<std::string>(home); };
  env.run_http.connect_timeout = 5s;
  env.run_http.total_timeout = 20s;
  env.relay_name = "Velora";
  env.relay_homepage = "https://api.velora.example";
  env.ccswitch_repo = "owner/cc-switch";
  env.fallback_version = "v3.16.2";
  env.github_api_base = base_url + "/api";
  env.github_web_base = base_url + "/web";
  env.github_api_timeout = 5s;
  env.allow_plain_http = true;  // the loopback server speaks plain http
  for (int i = 1; i <= 4; ++i) env.proxy_prefixes.push_back(base_url + "/m" + std::to_string(i) + "/");
  return env;
}

}  // namespace tessary::test
