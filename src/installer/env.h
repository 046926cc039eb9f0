// Everything the installer takes from the outside world, in one place: OS tools, fixed
// system folders, pauses and network base addresses. The product wires the real values
// in product_env(); tests hand in fakes (tools on PATH, private folders, no pauses).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "platform/http.h"
#include "platform/process.h"

namespace tessary::installer {

enum class TargetOs { macos, windows, linux };

struct Env {
  TargetOs os = TargetOs::linux;
  std::string os_name;    // "macos", "windows", "linux"
  std::string arch_name;  // "x86_64", ...

  // Services.
  std::function<Result<platform::ProcessOutcome>(const platform::ProcessSpec&)> run_process;
  std::function<void(std::chrono::milliseconds)> sleep;

  // Folders, as UTF-8 text (platform/fs.h).
  std::string system_temp;    // the system's per-user temporary directory
  std::string applications;   // "/Applications"
  std::function<std::optional<std::string>()> home;            // user's home
  std::function<std::optional<std::string>()> local_app_data;  // Windows only
  // An environment variable of this process (XDG_DATA_HOME, ...); nothing when unset.
  std::function<std::optional<std::string>(const std::string&)> env_var;
  // True when the process runs as the superuser (Linux: effective user id 0).
  std::function<bool()> is_root;

  // The running macOS's product version ("10.13.6"); unset or nothing when unknown.
  std::function<std::optional<std::string>()> macos_version;

  // HTTP client settings of a run.
  platform::HttpClientOptions run_http;  // 15 s connect, 600 s whole request
  // Builds an HTTP client; empty means platform::HttpClient::create.
  std::function<Result<platform::HttpClient>(const platform::HttpClientOptions&)> make_http_client;

  // Network and product settings.
  std::string relay_name;        // "Velora"
  std::string relay_homepage;    // https://<relay host>
  std::string ccswitch_repo;     // owner/cc-switch
  std::string fallback_version;  // "v3.16.2"
  std::vector<std::string> proxy_prefixes;  // exactly four, each ending in "/"
  std::string github_api_base;   // "https://api.github.com"
  std::string github_web_base;   // "https://github.com"
  std::chrono::milliseconds github_api_timeout{20000};
  std::string codex_store_id;    // "9plm9xgg6vks"
  std::string store_web_host;    // Microsoft Store web host
  std::string codesign_team_id;  // empty: any Developer ID
};

// The real environment of this build, from the build-time configuration and the OS.
Env product_env();

}  // namespace tessary::installer
