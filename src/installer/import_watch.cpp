/*
 * Watches CC Switch's provider store to tell whether an imported provider has arrived. An
 * ImportWatch is built first and stays enabled only when the store format is supported and the
 * database exists, or when CC Switch was just started. For each app, before_send records a
 * snapshot of that app's rows before the link goes out. follow then polls until a new or changed
 * row points at the endpoint, the wait runs out, or the store proves unreadable. pause is the
 * single place where time passes, and its running total decides whether a link sent right after CC
 * Switch started is re-sent once.
 */
#include "installer/import_watch.h"

#include "installer/ccswitch_store.h"
#include "installer/report.h"
#include "platform/fs.h"

namespace tessary::installer {
namespace {

constexpr std::string_view kTask = "config";

std::string_view trim_endpoint(std::string_view e) {
  while (!e.empty() && e.back() == '/') e.remove_suffix(1);
  if (e.size() >= 3 && e.substr(e.size() - 3) == "/v1") e.remove_suffix(3);
  while (!e.empty() && e.back() == '/') e.remove_suffix(1);
  return e;
}

// The text with JSON's escaped slashes ("\/") made plain.
std::string unescape_slashes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '/') continue;
    out += s[i];
  }
  return out;
}

}  // namespace

bool settings_match_endpoint(std::string_view settings_config, std::string_view endpoint) {
  const std::string settings = unescape_slashes(settings_config);
  if (settings.find("http://") == std::string::npos &&
      settings.find("https://") == std::string::npos) {
    return true;  // the stored settings show no address: the name decides
  }
  const std::string_view base = trim_endpoint(endpoint);
  // An endpoint made only of slashes or "/v1" leaves nothing to compare, so the name alone
  // decides.
  if (base.empty()) return true;
  // The base followed by the end of the value or by a path, never by more host name.
  for (std::size_t at = settings.find(base); at != std::string::npos;
       at = settings.find(base, at + 1)) {
    const std::size_t end = at + base.size();
    if (end == settings.size()) return true;
    const char next = settings[end];
    if (next == '/' || next == '"' || next == '\'' || next == '\\' || next == ' ' ||
        next == '\n') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> ccswitch_store_path(const Env& env) {
  const auto home = env.home ? env.home() : std::nullopt;
  // Without a usable home folder there is no store path, and the watch stays disabled.
  if (!home || home->empty()) return std::nullopt;
  return platform::fs::join(platform::fs::join(*home, ".cc-switch"), "cc-switch.db");
}

ImportWatch::ImportWatch(const Env& env, std::string endpoint, bool just_started,
                         WatchTiming timing)
    : env_(env), endpoint_(std::move(endpoint)), just_started_(just_started), timing_(timing) {
  if (!provider_store_supported()) return;
  const auto db = ccswitch_store_path(env);
  if (!db) return;
  db_ = *db;
  const auto st = platform::fs::status(db_);
  const bool exists = st.ok() && st->type != platform::fs::FileType::not_found;
  // A missing database still enables the watch when CC Switch was just started, since it may
  // create the database.
  enabled_ = exists || just_started_;
}

void ImportWatch::pause(std::chrono::milliseconds d) {
  env_.sleep(d);
  // The total counts only pauses taken through this watch, not real elapsed time.
  since_start_ += d;
}

void ImportWatch::before_send(const std::string& app) {
  if (!enabled_) return;
  StoreRead read = read_providers(db_, app, env_.relay_name);
  // A store locked at this moment would hide rows that are already there: a few more tries.
  for (int i = 0; i < 3 && read.kind == StoreRead::busy; ++i) {
    pause(timing_.poll);
    read = read_providers(db_, app, env_.relay_name);
  }
  if (read.kind == StoreRead::ok) store_seen_ = true;
  // A read that never succeeds leaves an empty snapshot, so any matching row found later counts as
  // new.
  before_[app] = read.kind == StoreRead::ok ? std::move(read.rows)
                                            : std::map<std::string, std::string>{};
}

bool ImportWatch::landed(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& now) const {
  for (const auto& [id, settings] : now) {
    const auto old = before.find(id);
    // A row present before with changed settings counts as new, so re-importing over an existing
    // provider is seen.
    if (old != before.end() && old->second == settings) continue;  // there before, unchanged
    if (settings_match_endpoint(settings, endpoint_)) return true;
  }
  return false;
}

ImportState ImportWatch::follow(const std::string& app, std::string_view label,
                                std::uint8_t progress, const std::function<Status()>& resend,
                                Channel& channel) {
  // A disabled watch returns at once without any report or wait.
  if (!enabled_) return ImportState::unknown;
  const std::string name(label);
  // Progress is reported relative to the caller's value: 40 gives records at 45 and 55.
  report(channel, kTask, TaskStatus::running, static_cast<std::uint8_t>(progress + 5),
         "请在 CC-switch 中确认导入 " + name + " 供应商（" + env_.relay_name + "）");

  // Uses the paused time so far; a send after the start window never triggers the resend.
  const bool sent_at_start = just_started_ && since_start_ < timing_.start_window;
  bool resent = false;
  bool seen = store_seen_;
  const auto& before = before_[app];
  std::chrono::milliseconds waited{0};
  // The wait counts poll intervals, not clock time: with a 2 s poll and a 10 s wait there are at
  // most five reads.
  while (waited < timing_.land_wait) {
    pause(timing_.poll);
    waited += timing_.poll;
    const StoreRead read = read_providers(db_, app, env_.relay_name);
    if (read.kind == StoreRead::ok) {
      seen = true;
      store_seen_ = true;
      if (landed(before, read.rows)) {
        report(channel, kTask, TaskStatus::running, static_cast<std::uint8_t>(progress + 15),
               "CC-switch 已确认导入 " + name + " 供应商");
        return ImportState::confirmed;
      }
    } else if (read.kind == StoreRead::unreadable || read.kind == StoreRead::unsupported) {
      break;  // another schema, or not a database: nothing to learn by waiting
    }
    // The resend happens at most once per follow call, once enough poll time has passed.
    if (sent_at_start && !resent && waited >= timing_.resend_after) {
      // CC Switch drops a link that arrives while it is starting: one more try. A failed
      // send changes nothing here; the first one went out.
      resent = true;
      report(channel, kTask, TaskStatus::running, static_cast<std::uint8_t>(progress + 5),
             "CC-switch 刚刚启动，可能没有收到导入请求，已重新发送 " + name + " 导入请求");
      (void)resend();
    }
  }
  // Unknown when the store was never read successfully; otherwise waiting, which tells the
  // customer the import is still unconfirmed.
  if (!seen) return ImportState::unknown;
  report(channel, kTask, TaskStatus::running, static_cast<std::uint8_t>(progress + 15),
         "尚未在 CC-switch 中确认导入 " + name + " 供应商，继续下一步");
  return ImportState::waiting;
}

}  // namespace tessary::installer
