// Watching CC Switch's provider store while an import link waits for the customer.
//
// CC Switch shows one import dialog at a time (a newer link replaces an unanswered one)
// and drops a link that arrives while it is still starting. After each link the watch
// polls the store (ccswitch_store.h, read only) until a provider of that app with the
// relay's name lands — a row that was not there, or not like that, before the link went
// out — or a bounded wait runs out. A link sent within a few seconds of CC Switch's start
// that has not landed after a while is sent once more. Every pause goes through
// Env::sleep and the watch never fails: at worst it ends without knowing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "installer/env.h"
#include "base/channel.h"
#include "base/result.h"

namespace tessary::installer {

// What is known about one app's import when the watch ends.
enum class ImportState {
  unknown,    // the store could not be read: the link was sent, nothing more is known
  waiting,    // the store was read and the provider has not landed (yet)
  confirmed,  // the provider landed in the store
};

struct WatchTiming {
  std::chrono::milliseconds poll{500};            // between two reads of the store
  std::chrono::milliseconds land_wait{30000};     // longest wait for one link to land
  std::chrono::milliseconds start_window{5000};   // a link sent this soon after start …
  std::chrono::milliseconds resend_after{8000};   // … is sent again after this long unlanded
};

// Whether the stored settings of a provider are the relay's: true when they name the
// endpoint (with or without a trailing "/" or "/v1"), or name no address at all.
bool settings_match_endpoint(std::string_view settings_config, std::string_view endpoint);

// <home>/.cc-switch/cc-switch.db, or nothing without a home folder.
std::optional<std::string> ccswitch_store_path(const Env& env);

class ImportWatch {
 public:
  // `just_started`: CC Switch was launched by this run moments before the first link.
  ImportWatch(const Env& env, std::string endpoint, bool just_started, WatchTiming timing = {});

  // False when the store cannot be watched: a build without SQLite, no home folder, or no
  // store file while CC Switch was not just started (it is then not in use here).
  bool enabled() const { return enabled_; }

  // Time passes for the watch (the pauses between links count towards the start window).
  void pause(std::chrono::milliseconds d);

  // Notes the matching providers before the link of `app` goes out.
  void before_send(const std::string& app);

  // After the link of `app` went out: waits for it to land. `resend` sends the same link
  // again; `label` ("Claude Code") and `progress` (that of the link's own record) shape the
  // records on the `config` task.
  ImportState follow(const std::string& app, std::string_view label, std::uint8_t progress,
                     const std::function<Status()>& resend, Channel& channel);

 private:
  bool landed(const std::map<std::string, std::string>& before,
              const std::map<std::string, std::string>& now) const;

  const Env& env_;
  std::string endpoint_;
  std::string db_;
  bool just_started_;
  WatchTiming timing_;
  bool enabled_ = false;
  std::chrono::milliseconds since_start_{0};
  bool store_seen_ = false;
  std::map<std::string, std::map<std::string, std::string>> before_;
};

}  // namespace tessary::installer
