// The installation run: one HTTP client, the temporary directory, the ordered tasks,
// the clean-up, and the answer.
#pragma once

#include <filesystem>
#include <string>

#include "installer/env.h"
#include "lib/channel.h"
#include "lib/result.h"
#include "platform/http.h"

namespace tessary::installer {

struct RunInputs {
  std::string api_key;
  std::string api_endpoint;
  bool install_codex = false;
  bool install_ccswitch = false;
  std::string install_path;
};

// The whole run. All records are sent before it returns.
Status run_installation(const Env& env, const RunInputs& inputs, Channel& channel);

// Tasks 1 to 3 in order.
Status install_steps(const Env& env, Channel& channel, const platform::HttpClient& client,
                     const RunInputs& inputs, const std::filesystem::path& temp_dir);

// <system temp>/codex-installer, created with missing parents.
Result<std::filesystem::path> get_temp_dir(const Env& env);

}  // namespace tessary::installer
