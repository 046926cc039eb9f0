// CC Switch: release lookup, fallback, mirrored download.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/env.h"
#include "lib/channel.h"
#include "lib/result.h"
#include "platform/http.h"

namespace tessary::installer {

struct ReleaseAsset {
  std::string name;
  std::string url;
  std::optional<std::string> sha256;  // lower-case hex, from a "sha256:<hex>" digest
};

Status download_and_install_ccswitch(const Env& env, const platform::HttpClient& client,
                                     const std::filesystem::path& temp_dir, Channel& channel);
Result<ReleaseAsset> resolve_ccswitch_asset(const Env& env, const platform::HttpClient& client);
std::optional<ReleaseAsset> pick_asset(const nlohmann::json& assets);
std::string get_ccswitch_fallback_url(const Env& env);
std::vector<std::string> build_download_candidates(const Env& env, const std::string& source);
std::string host_of(std::string_view address);
Status download_file(const platform::HttpClient& client, const std::string& url,
                     const std::filesystem::path& dest, std::string_view task_id, Channel& channel);

}  // namespace tessary::installer
