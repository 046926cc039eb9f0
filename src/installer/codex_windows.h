// Codex on Windows through the package manager, with the Store as fallback. Portable: the
// tools are started through Env::run_process, so the flow also runs against fakes.
#pragma once

#include <optional>
#include <string>

#include "installer/env.h"
#include "base/channel.h"
#include "base/result.h"

namespace tessary::installer {

// Installs Codex with winget; when winget is missing or fails for another reason than
// "already installed / nothing to upgrade", opens Codex's Store page and says so. Sends
// only `running` records of task `codex` (the run sends the closing one). Fails only when
// winget was found but cannot be started ("无法启动 winget").
Status install_codex_windows(const Env& env, Channel& channel);

// "winget" when `winget --version` runs and exits with 0; otherwise the full path of
// <local app data>\Microsoft\WindowsApps\winget.exe when anything is there; else nothing.
std::optional<std::string> find_winget(const Env& env);

// Opens the Store application's Codex page when the Store's protocol is registered, else
// the Store web page in the browser; always ends with one `running` 90 record.
void open_codex_store_page(const Env& env, Channel& channel);

}  // namespace tessary::installer
