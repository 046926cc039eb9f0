// Everything the installer takes from the outside world, in one place: OS tools, fixed
// system folders, pauses and network base addresses. The product wires the real values
// in product_env(); tests hand in fakes (tools on PATH, private folders, no pauses).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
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
  std::string ccswitch_bundle_id = "com.ccswitch.desktop";  // pinned in the code requirement
  std::string fallback_sha256;   // lower-case hex the built-in release must match; empty: none
  std::uint64_t download_limit = 512ull * 1024 * 1024;  // bytes of one disk-image download
  // Test builds only: plain http for mirrors, downloads and their redirects.
  bool allow_plain_http = false;

  // Where the OS tools are taken from. Empty: the system's own locations (see tool_path);
  // test builds name a folder of stand-ins.
  std::string tools_dir;
  std::string windows_system_dir;  // e.g. C:\Windows\System32 (Windows only)
  // Time limits of the OS tools: a stuck tool is ended and reported.
  std::chrono::seconds tool_time_limit{120};       // hdiutil attach, codesign, cp, xattr
  std::chrono::seconds quick_tool_time_limit{30};  // open, detach, reg, rundll32, winget --version
  std::chrono::seconds winget_time_limit{1800};    // winget install
};


// The program to start for OS tool `name` ("hdiutil", "codesign", "cp", "xattr", "open",
// "reg.exe", "rundll32.exe", "xdg-open"): on macOS and Windows inside env.tools_dir when
// set, else /usr/bin/<name> (/bin/cp) or <system folder>\<name>; on Linux by name, found
// in the absolute PATH folders only (as xdg-mime and the desktop tools are).
std::string tool_path(const Env& env, std::string_view name);

// "<tool> 在 <n> 秒内没有结束，已被终止": a tool ended at its time limit.
std::string tool_timeout_text(std::string_view tool, std::chrono::seconds limit);

// The real environment of this build, from the build-time configuration and the OS.
Env product_env();

}  // namespace tessary::installer
