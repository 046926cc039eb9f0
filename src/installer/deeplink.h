// Importing the relay as a CC Switch provider through ccswitch://v1/import links, each
// followed by a watch of CC Switch's store for the customer's confirmation
// (import_watch.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "installer/env.h"
#include "installer/import_watch.h"
#include "base/channel.h"
#include "base/result.h"

namespace tessary::installer {

std::string pct(std::string_view text);
std::string build_provider_deeplink(const Env& env, std::string_view app, std::string_view api_key,
                                    std::string_view endpoint,
                                    std::optional<std::string_view> model);

// Hands the link to the system's opener. Fails when the opener cannot be started, and
// when `open` (macOS) or `xdg-open` exits non-zero: no application took the link. The
// exit status of rundll32.exe says nothing (url.dll reports a missing handler in a dialog
// of its own) and is not examined. A failure's text never holds the link.
Status open_url(const Env& env, const std::string& url);

// Per app, what the run knows about the import when it ends.
struct ImportOutcome {
  ImportState claude = ImportState::unknown;
  std::optional<ImportState> codex;  // only when the Codex link was sent
};

// The links in order ("claude", then "codex" when `install_codex`), each watched until it
// lands or its wait runs out. `ccswitch_just_started`: this run launched CC Switch just
// before (a link may then be dropped and is re-sent once). Fails only when a link cannot
// be handed to the opener.
Result<ImportOutcome> import_providers_via_deeplink(const Env& env, const std::string& api_key,
                                                    const std::string& endpoint,
                                                    bool install_codex, bool ccswitch_just_started,
                                                    Channel& channel);

}  // namespace tessary::installer
