// Codex on Windows through the package manager, with the Store as fallback.
#pragma once

#include <optional>
#include <string>

#include "installer/env.h"
#include "lib/channel.h"
#include "lib/result.h"

namespace tessary::installer {

Status install_codex_windows(const Env& env, Channel& channel);
std::optional<std::string> find_winget(const Env& env);
void open_codex_store_page(const Env& env, Channel& channel);

}  // namespace tessary::installer
