// CC Switch: release lookup, fallback, mirrored download.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/env.h"
#include "base/channel.h"
#include "base/result.h"
#include "platform/http.h"

namespace tessary::installer {

struct ReleaseAsset {
  std::string name;
  std::string url;
  std::optional<std::string> sha256;  // lower-case hex, from a "sha256:<hex>" digest
};

// The whole CC Switch step: lookup (or the built-in release), download through the
// mirrors and GitHub, then the installation from the disk image.
Status download_and_install_ccswitch(const Env& env, const platform::HttpClient& client,
                                     const std::string& temp_dir, Channel& channel);

// The disk image of the newest release, asked of the GitHub API directly and then
// through each mirror.
Result<ReleaseAsset> resolve_ccswitch_asset(const Env& env, const platform::HttpClient& client);

// The first element of a release's "assets" whose name ends in `suffix` and which has a
// download address. Its digest is kept only when it is a well-formed "sha256:<hex>".
std::optional<ReleaseAsset> pick_asset(const nlohmann::json& assets,
                                       std::string_view suffix = ".dmg");

// The end of the asset name this build installs: ".dmg" on macOS (and in the Windows
// form), "-Linux-<arch>.AppImage" on Linux.
std::string asset_suffix_for(TargetOs os, std::string_view arch);

// The asset's whole name in release `tag`: CC-Switch-<tag>-macOS.dmg,
// CC-Switch-<tag>-Linux-<arch>.AppImage.
std::string asset_name_for(TargetOs os, std::string_view arch, std::string_view tag);

// Whether a release document's asset address is one of this repository's release
// downloads: "{github_web_base}/{ccswitch_repo}/releases/download/<tag>/<file>", with the
// tag and the file made of letters, digits and "._~+-" only (no "..", no escapes, no
// query), so the address cannot lead anywhere else.
bool is_release_download_address(const Env& env, std::string_view url);

// Download address of the built-in release's asset for this build.
std::string get_ccswitch_fallback_url(const Env& env);

// The four mirrored forms of `source` (prefix + address), then `source` itself.
std::vector<std::string> build_download_candidates(const Env& env, const std::string& source);

// The host shown in log lines: for a mirrored address the mirror's host.
std::string host_of(std::string_view address);

// Limits a download is held to.
struct DownloadRules {
  std::uint64_t max_bytes = 0;  // zero: no limit
  bool https_only = false;      // refuse http, also after a redirect
};

// Streams one address into `dest`, a new file (created exclusively, a link there never
// followed), reporting 0..90 per chunk on `task_id`. When `expected_sha256` is given
// (lower-case hex), a file with another digest is a failure. A larger announced length than
// rules.max_bytes is refused before the body; a body going past it is stopped. Whatever
// fails, no file is left at `dest`.
Status download_file(const platform::HttpClient& client, const std::string& url,
                     const std::string& dest, std::string_view task_id, Channel& channel,
                     const std::optional<std::string>& expected_sha256 = std::nullopt,
                     const DownloadRules& rules = {});

// Percentage of a download tick: the quotient first, then ×90, truncated, at most 90.
std::uint8_t download_percent(std::uint64_t written, std::uint64_t total);

}  // namespace tessary::installer
