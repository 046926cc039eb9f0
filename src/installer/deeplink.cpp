#include "installer/deeplink.h"

#include <chrono>

#include "installer/ccswitch_bundle.h"
#include "installer/report.h"

namespace tessary::installer {
namespace {

constexpr std::string_view kTask = "config";
constexpr std::string_view kCodexModel = "gpt-5.5";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// How a link reaches CC Switch. macOS: `open -a` with the verified bundle (any app on the
// disk may claim the scheme; see ccswitch_bundle.h). Windows and Linux: the application
// registered for the scheme.
Result<platform::ProcessSpec> opener_for(const Env& env, const std::string& url) {
  switch (env.os) {
    case TargetOs::macos: {
      auto bundle = verified_ccswitch_bundle(env);
      if (!bundle) return bundle.error();
      return platform::ProcessSpec{tool_path(env, "open"), {"-a", *bundle, url}, false, env.quick_tool_time_limit};
    }
    case TargetOs::windows:
      return platform::ProcessSpec{tool_path(env, "rundll32.exe"), {"url.dll,FileProtocolHandler", url}, false,
                                   env.quick_tool_time_limit};
    case TargetOs::linux:
      break;
  }
  return platform::ProcessSpec{tool_path(env, "xdg-open"), {url}, false, env.quick_tool_time_limit};
}

}  // namespace

std::string pct(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string build_provider_deeplink(const Env& env, std::string_view app, std::string_view api_key,
                                    std::string_view endpoint,
                                    std::optional<std::string_view> model) {
  std::string link = "ccswitch://v1/import?resource=provider";
  link += "&app=";
  link += app;
  link += "&name=" + pct(env.relay_name);
  link += "&homepage=" + pct(env.relay_homepage);
  link += "&apiKey=" + pct(api_key);
  link += "&endpoint=" + pct(endpoint);
  link += "&enabled=true";
  if (model) link += "&model=" + pct(*model);
  return link;
}

Status open_url(const Env& env, const std::string& url) {
  // The link carries the API key: it goes to the opener's argument vector and nowhere
  // else (not into the error, whose text is the system's alone).
  auto opener = opener_for(env, url);
  if (!opener) return opener.error();  // no verified CC Switch: nothing is sent
  auto started = env.run_process(*opener);
  if (!started) {
    return make_error("无法唤起 CC-switch（打开 ccswitch:// 链接失败）：" + started.error().message +
                      "。请确认 CC-switch 已正确安装。");
  }
  return {};  // the opener's exit status says nothing about the import: not examined
}

Status import_providers_via_deeplink(const Env& env, const std::string& api_key,
                                     const std::string& endpoint, bool install_codex,
                                     Channel& channel) {
  env.sleep(std::chrono::seconds(1));
  report(channel, kTask, "running", 40, "导入 Claude Code 供应商...");
  Status result = open_url(env, build_provider_deeplink(env, "claude", api_key, endpoint, std::nullopt));
  if (result && install_codex) {
    env.sleep(std::chrono::seconds(2));
    report(channel, kTask, "running", 70, "导入 Codex 供应商...");
    result = open_url(env, build_provider_deeplink(env, "codex", api_key, endpoint, kCodexModel));
  }
  return result;
}

}  // namespace tessary::installer
