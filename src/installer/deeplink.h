// Importing the relay as a CC Switch provider through ccswitch://v1/import links.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "installer/env.h"
#include "lib/channel.h"
#include "lib/result.h"

namespace tessary::installer {

std::string pct(std::string_view text);
std::string build_provider_deeplink(const Env& env, std::string_view app, std::string_view api_key,
                                    std::string_view endpoint,
                                    std::optional<std::string_view> model);
Status open_url(const Env& env, const std::string& url);
Status import_providers_via_deeplink(const Env& env, const std::string& api_key,
                                     const std::string& endpoint, bool install_codex,
                                     Channel& channel);

}  // namespace tessary::installer
