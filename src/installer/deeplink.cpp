#include "installer/deeplink.h"

#include <chrono>

#include "base/utf8.h"
#include "installer/ccswitch_bundle.h"
#include "installer/ccswitch_install.h"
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
// disk may claim the scheme; see ccswitch_bundle.h); `open` hands the link to Launch
// Services and ends, so its error output is safe to capture. Windows and Linux: the
// application registered for the scheme; xdg-open may run the handler itself, which would
// keep a captured pipe open: not captured.
Result<platform::ProcessSpec> opener_for(const Env& env, const std::string& url) {
  switch (env.os) {
    case TargetOs::macos: {
      auto bundle = verified_ccswitch_bundle(env);
      if (!bundle) return bundle.error();
      return platform::ProcessSpec{tool_path(env, "open"), {"-a", *bundle, url}, true, env.quick_tool_time_limit};
    }
    case TargetOs::windows:
      return platform::ProcessSpec{tool_path(env, "rundll32.exe"), {"url.dll,FileProtocolHandler", url}, false,
                                   env.quick_tool_time_limit};
    case TargetOs::linux:
      break;
  }
  return platform::ProcessSpec{tool_path(env, "xdg-open"), {url}, false, env.quick_tool_time_limit};
}

Error open_failure(const std::string& reason) {
  return make_error("无法唤起 CC-switch（打开 ccswitch:// 链接失败）：" + reason +
                    "。请确认 CC-switch 已正确安装。");
}

std::string trim(std::string s) {
  const auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!s.empty() && space(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && space(s[i])) ++i;
  return s.substr(i);
}

// Every ccswitch:// address in an opener's message cut down to its scheme and path: the
// query carries the key.
std::string redact_links(std::string text) {
  constexpr std::string_view kScheme = "ccswitch://";
  for (std::size_t at = text.find(kScheme); at != std::string::npos;
       at = text.find(kScheme, at + 1)) {
    const std::size_t query = text.find('?', at);
    const std::size_t end = text.find_first_of(" \t\r\n\"'()<>", at);
    if (query != std::string::npos && query < end) {
      text.replace(query, (end == std::string::npos ? text.size() : end) - query, "?…");
    }
  }
  return text;
}

// The key, plain or encoded, taken out of an error (an opener may quote the link decoded).
Error scrub_key(Error e, const std::string& api_key) {
  if (api_key.empty()) return e;
  for (const std::string& form : {api_key, pct(api_key)}) {
    for (std::string* text : {&e.message, &e.cause}) {
      for (std::size_t at = text->find(form); at != std::string::npos; at = text->find(form, at)) {
        text->replace(at, form.size(), "***");
      }
    }
  }
  return e;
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
  // else (an opener's message quoting it is cut down to the scheme).
  auto opener = opener_for(env, url);
  if (!opener) return opener.error();  // no verified CC Switch: nothing is sent
  auto started = env.run_process(*opener);
  if (!started) return open_failure(started.error().message);
  if (env.os == TargetOs::windows) return {};  // rundll32.exe's status is not url.dll's outcome
  if (started->timed_out) {
    return open_failure(tool_timeout_text(env.os == TargetOs::macos ? "open" : "xdg-open",
                                          env.quick_tool_time_limit));
  }
  if (started->exit_code == 0) return {};
  if (env.os == TargetOs::macos) {
    std::string message = redact_links(trim(to_valid_utf8(started->err)));
    if (message.empty()) message = "open 退出码 " + std::to_string(started->exit_code);
    return open_failure(message);
  }
  // xdg-open's documented codes: 3 when no handler is found, 4 when opening failed.
  return open_failure(started->exit_code == 3
                          ? "没有程序能打开 ccswitch:// 链接（xdg-open 退出码 3）"
                          : "xdg-open 退出码 " + std::to_string(started->exit_code));
}

Result<ImportOutcome> import_providers_via_deeplink(const Env& env, const std::string& api_key,
                                                    const std::string& endpoint,
                                                    bool install_codex, bool ccswitch_just_started,
                                                    Channel& channel) {
  ImportWatch watch(env, endpoint, ccswitch_just_started);
  const auto send = [&](const std::string& link) {
    Status sent = open_url(env, link);
    if (!sent) return Status(scrub_key(sent.error(), api_key));
    return sent;
  };

  ImportOutcome outcome;
  watch.pause(std::chrono::seconds(1));
  report(channel, kTask, TaskStatus::running, 40, "导入 Claude Code 供应商...");
  const std::string claude = build_provider_deeplink(env, "claude", api_key, endpoint, std::nullopt);
  watch.before_send("claude");
  if (Status sent = send(claude); !sent) return sent.error();
  outcome.claude = watch.follow("claude", "Claude Code", 40, [&] { return send(claude); }, channel);

  if (install_codex) {
    watch.pause(std::chrono::seconds(2));
    report(channel, kTask, TaskStatus::running, 70, "导入 Codex 供应商...");
    const std::string codex = build_provider_deeplink(env, "codex", api_key, endpoint, kCodexModel);
    watch.before_send("codex");
    if (Status sent = send(codex); !sent) return sent.error();
    outcome.codex = watch.follow("codex", "Codex", 70, [&] { return send(codex); }, channel);
  }
  return outcome;
}

}  // namespace tessary::installer
