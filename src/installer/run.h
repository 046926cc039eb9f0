// The installation run: one HTTP client, the temporary directory, the ordered tasks,
// the clean-up, and the answer.
#pragma once

#include <functional>
#include <string>

#include "installer/ccswitch_download.h"
#include "installer/codex_windows.h"
#include "installer/deeplink.h"
#include "installer/env.h"
#include "base/channel.h"
#include "base/result.h"
#include "platform/http.h"

namespace tessary::installer {

struct RunInputs {
  std::string api_key;
  std::string api_endpoint;
  bool install_codex = false;
  bool install_ccswitch = false;
  std::string install_path;
};

// The task operations a run sequences. The defaults are the real ones; tests hand in
// stand-ins to check the sequencing around them.
struct Tasks {
  std::function<Status(const Env&, Channel&)> codex_windows = install_codex_windows;
  std::function<Status(const Env&, const platform::HttpClient&, const std::string&, Channel&)>
      ccswitch = download_and_install_ccswitch;
  std::function<Result<ImportOutcome>(const Env&, const std::string& api_key,
                                      const std::string& endpoint, bool install_codex,
                                      bool ccswitch_just_started, Channel&)>
      import_providers = import_providers_via_deeplink;
};

// Refusal of a run started while another one is still going on in this process.
inline constexpr std::string_view kRunBusyMessage = "已有安装正在进行，请等待其完成后再试";

// The whole run. All records are sent before it returns. Only one run at a time: a call
// made while another run is under way is refused at once, with no record sent.
Status run_installation(const Env& env, const RunInputs& inputs, Channel& channel);
Status run_installation(const Env& env, const RunInputs& inputs, Channel& channel,
                        const Tasks& tasks);

// Tasks 1 to 3 in order.
Status install_steps(const Env& env, Channel& channel, const platform::HttpClient& client,
                     const RunInputs& inputs, const std::string& temp_dir);
Status install_steps(const Env& env, Channel& channel, const platform::HttpClient& client,
                     const RunInputs& inputs, const std::string& temp_dir,
                     const Tasks& tasks);

// The closing text of the `config` task: the familiar request to confirm when nothing is
// known about the import, otherwise per app whether CC Switch confirmed it.
std::string import_closing_text(const ImportOutcome& outcome);

// <system temp>/codex-installer, created with missing parents and mode 0700; an existing
// one only when it is a real folder of this user that nobody else may write to.
Result<std::string> get_temp_dir(const Env& env);

}  // namespace tessary::installer
