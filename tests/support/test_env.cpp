/*
 * Builds installer environments for tests. make_env fills every field with fixed, offline values,
 * with paths under root. make_loopback_env starts from make_env, points every GitHub address at
 * one loopback server, allows plain http and shortens the time limits.
 */
#include "support/test_env.h"

#include <chrono>
#include <optional>

namespace tessary::test {

using namespace std::chrono_literals;
using installer::TargetOs;

installer::Env make_env(TargetOs os, const std::filesystem::path& root) {
  installer::Env env;
  env.os = os;
  // Any target other than macOS or Windows is named "linux".
  env.os_name = os == TargetOs::macos ? "macos" : os == TargetOs::windows ? "windows" : "linux";
  env.arch_name = "x86_64";
  env.run_process = platform::run_process;
  // A no-op sleep lets code that pauses run through at once.
  env.sleep = [](std::chrono::milliseconds) {};
  env.system_temp = (root / "temp").string();
  env.applications = (root / "Applications").string();
  // The path string is captured by value, so the lambda stays valid after root is gone.
  env.home = [home = (root / "home").string()] { return std::optional<std::string>(home); };
  // Only Windows gets local_app_data; on other targets the field keeps Env's default.
  if (os == TargetOs::windows) {
    env.local_app_data = [dir = (root / "AppData" / "Local").string()] {
      return std::optional<std::string>(dir);
    };
  }
  env.env_var = [](const std::string&) { return std::optional<std::string>(); };
  env.is_root = [] { return false; };
  env.run_http.connect_timeout = 15s;
  env.run_http.total_timeout = 600s;
  env.relay_name = "Velora";
  env.relay_homepage = "https://api.velora.example";
  env.ccswitch_repo = "owner/cc-switch";
  env.fallback_version = "v3.16.2";
  env.codex_store_id = "9plm9xgg6vks";
  env.store_web_host = "store.example.test";
  return env;
}

installer::Env make_loopback_env(TargetOs os, const std::filesystem::path& root,
                                 const std::string& base_url) {
  installer::Env env = make_env(os, root);
  env.github_api_base = base_url + "/api";
  env.github_web_base = base_url + "/web";
  // For i = 1..4 this gives, for example, <base>/m1/ through <base>/m4/, each with a trailing
  // slash.
  for (int i = 1; i <= 4; ++i) env.proxy_prefixes.push_back(base_url + "/m" + std::to_string(i) + "/");
  env.github_api_timeout = 5s;
  env.run_http.connect_timeout = 5s;
  env.run_http.total_timeout = 20s;
  env.allow_plain_http = true;
  return env;
}

}  // namespace tessary::test
