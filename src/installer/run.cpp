#include "installer/run.h"

#include <atomic>

#include "installer/ccswitch_bundle.h"
#include "installer/private_dir.h"
#include "installer/report.h"
#include "platform/fs.h"

namespace tessary::installer {
namespace {

constexpr std::string_view kTempDirName = "codex-installer";

// The temporary directory has a fixed name, so two runs at once would work in (and
// delete) the same folder. One run per process holds this flag from start to answer.
std::atomic<bool> g_run_active{false};

class RunGuard {
 public:
  RunGuard() : held_(!g_run_active.exchange(true)) {}
  ~RunGuard() {
    if (held_) g_run_active.store(false);
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

void clean_up(Channel& channel, const std::string& temp_dir) {
  report(channel, "cleanup", TaskStatus::running, 30, "正在清理临时文件...");
  const auto status = platform::fs::status(temp_dir);
  if (status.ok() && status->type == platform::fs::FileType::not_found) {
    report(channel, "cleanup", TaskStatus::completed, 100, "临时文件清理完成");
    return;
  }
  if (Status removed = platform::fs::remove_tree(temp_dir); !removed) {
    report(channel, "cleanup", TaskStatus::completed, 100, "清理时出现非致命问题：" + removed.error().message);
  } else {
    report(channel, "cleanup", TaskStatus::completed, 100, "临时文件清理完成");
  }
}

// The Windows form has no installation of CC Switch (macOS takes the disk image, Linux the
// AppImage): the task ends at once and the customer installs it by hand.
void skip_ccswitch(Channel& channel) {
  report(channel, "ccswitch", TaskStatus::completed, 100,
         "当前系统非 macOS，已跳过 CC-switch 自动安装（请手动安装 CC-switch 后再导入）");
}

std::string app_phrase(std::string_view label, ImportState state) {
  switch (state) {
    case ImportState::confirmed:
      return std::string(label) + " 已确认导入";
    case ImportState::waiting:
      return std::string(label) + " 等待在 CC-switch 中确认";
    case ImportState::unknown:
      break;
  }
  return std::string(label) + " 导入请求已发送";
}

}  // namespace

std::string import_closing_text(const ImportOutcome& outcome) {
  const bool known = outcome.claude != ImportState::unknown ||
                     (outcome.codex && *outcome.codex != ImportState::unknown);
  if (!known) return "已发送导入请求，请在弹出的 CC-switch 中确认";
  std::string text = "导入结果：" + app_phrase("Claude Code", outcome.claude);
  if (outcome.codex) text += "；" + app_phrase("Codex", *outcome.codex);
  return text;
}

Result<std::string> get_temp_dir(const Env& env) {
  std::string dir = platform::fs::join(env.system_temp, kTempDirName);
  // The name is fixed, so someone else may have made it first (with links inside aimed at
  // files of this user): only a private folder of this user is worked in.
  return private_work_dir(dir);
}

Status install_steps(const Env& env, Channel& channel, const platform::HttpClient& client,
                     const RunInputs& inputs, const std::string& temp_dir) {
  return install_steps(env, channel, client, inputs, temp_dir, Tasks{});
}

Status install_steps(const Env& env, Channel& channel, const platform::HttpClient& client,
                     const RunInputs& inputs, const std::string& temp_dir, const Tasks& tasks) {
  if (!inputs.install_path.empty()) {
    report(channel, "config", TaskStatus::running, 0,
           "安装目录：" + inputs.install_path +
               "（注：Codex/CC-switch 安装到各自默认位置，自定义目录暂不生效）");
  }

  if (inputs.install_codex) {
    if (env.os != TargetOs::windows) {
      report(channel, "codex", TaskStatus::completed, 100,
             "当前系统非 Windows，已跳过 Codex（微软商店应用仅 Windows 可用）");
    } else if (Status codex = tasks.codex_windows(env, channel); codex) {
      report(channel, "codex", TaskStatus::completed, 100, "Codex 安装步骤完成");
    } else {
      // Codex is optional: its failure is shown and the run goes on.
      report(channel, "codex", TaskStatus::error, 100,
             "Codex 未能自动安装：" + codex.error().message +
                 "。已跳过，继续安装其余组件（可稍后从微软商店手动安装 Codex）");
    }
  }

  bool ccswitch_launched = false;  // the installation ends by launching CC Switch
  if (inputs.install_ccswitch) {
    if (env.os == TargetOs::windows) {
      skip_ccswitch(channel);
    } else {
      report(channel, "ccswitch", TaskStatus::running, 0, "开始安装 CC-switch...");
      if (Status cc = tasks.ccswitch(env, client, temp_dir, channel); !cc) return cc;
      report(channel, "ccswitch", TaskStatus::completed, 100, "CC-switch 安装完成");
      ccswitch_launched = true;
    }
  }

  report(channel, "config", TaskStatus::running, 10,
         "正在把 " + env.relay_name + " 导入 CC-switch（会唤起 CC-switch 窗口）...");
  const auto imported = tasks.import_providers(env, inputs.api_key, inputs.api_endpoint,
                                               inputs.install_codex, ccswitch_launched, channel);
  if (!imported) return imported.error();
  report(channel, "config", TaskStatus::completed, 100, import_closing_text(*imported));
  return {};
}

Status run_installation(const Env& env, const RunInputs& inputs, Channel& channel) {
  return run_installation(env, inputs, channel, Tasks{});
}

Status run_installation(const Env& env, const RunInputs& inputs, Channel& channel,
                        const Tasks& tasks) {
  RunGuard guard;
  if (!guard.held()) return make_error(std::string(kRunBusyMessage));
  forget_installed_ccswitch();  // the import links trust only what this run verifies

  auto client = env.make_http_client ? env.make_http_client(env.run_http)
                                     : platform::HttpClient::create(env.run_http);
  if (!client) return client.error().wrap("初始化 HTTP 客户端失败");

  auto temp_dir = get_temp_dir(env);
  if (!temp_dir) return temp_dir.error();

  Status outcome = install_steps(env, channel, *client, inputs, *temp_dir, tasks);
  clean_up(channel, *temp_dir);
  return outcome;  // the client goes with this scope, after the clean-up
}

}  // namespace tessary::installer
