// Installer environments for tests, built one way. make_env(os, root) gives the target's
// form with everything from the outside world pointed somewhere harmless; a test then
// overrides the fields its case is about:
//
//   installer::Env env = test::make_env(installer::TargetOs::macos, root.path());
//   env.tools_dir = tools.dir().string();                              // fake OS tools
//   env.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };  // pauses kept
//
// make_env:
//   - `os` with its name ("macos", "windows", "linux"), architecture "x86_64";
//   - the real process runner; tools as tool_path finds them with tools_dir and the Windows
//     system folder empty: /usr/bin (/bin/cp) on macOS, PATH on Linux and Windows, so a test
//     names its fake tools by tools_dir or PATH;
//   - no pauses;
//   - folders under `root`, not created: <root>/temp (system temporary folder),
//     <root>/Applications, <root>/home, and on Windows <root>/AppData/Local; a test that
//     touches no file may pass any root;
//   - no environment variables, not the superuser, the macOS version unknown;
//   - the run's HTTP limits of the product (15 s connect, 600 s whole request);
//   - relay "Velora" at https://api.velora.example; CC Switch from owner/cc-switch with the
//     built-in release v3.16.2, any Developer ID, no pinned digest; the Codex Store id
//     9plm9xgg6vks and Store web host store.example.test;
//   - no network address: the GitHub API, its downloads and the four mirrors are empty, so
//     nothing leaves the machine until a test names a loopback server (make_loopback_env).
#pragma once

#include <filesystem>
#include <string>

#include "installer/env.h"

namespace tessary::test {

installer::Env make_env(installer::TargetOs os, const std::filesystem::path& root);

// make_env with every GitHub address on one loopback server speaking plain http: the API
// under <base>/api, downloads under <base>/web, mirrors <base>/m1/ … <base>/m4/; 5 s for
// the API, 5 s connect and 20 s whole request for the run's client.
installer::Env make_loopback_env(installer::TargetOs os, const std::filesystem::path& root,
                                 const std::string& base_url);

}  // namespace tessary::test
