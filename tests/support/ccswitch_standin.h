// A stand-in of CC Switch for unit tests, on a virtual clock that the installer's pauses
// (Env::sleep) move forward. Like the real application it
//   - drops an import link that arrives while it is still starting,
//   - keeps one pending import request: a newer link replaces an unanswered one,
//   - writes the provider row into a real SQLite file (<home>/.cc-switch/cc-switch.db,
//     table `providers`) when the "customer confirms", a set time after the request.
//
//   CcSwitchStandIn cc(home);            // creates the store
//   cc.confirm_after = 3s;               // or std::nullopt: the customer never confirms
//   cc.install(env);                     // env.run_process / env.sleep go through it
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "installer/env.h"

namespace tessary::test {

class CcSwitchStandIn {
 public:
  // Creates <home>/.cc-switch/cc-switch.db with an empty `providers` table.
  explicit CcSwitchStandIn(const std::filesystem::path& home);

  // Routes the macOS opener (`open <link>`) and the pauses of `env` through the stand-in.
  void install(installer::Env& env);

  // The application starts now and ignores links for `starting`.
  void launch(std::chrono::milliseconds starting);

  // A provider row as CC Switch stores one (used to put an earlier import in place).
  void add_row(const std::string& id, const std::string& app, const std::string& name,
               const std::string& endpoint);

  std::optional<std::chrono::milliseconds> confirm_after = std::chrono::seconds(3);

  // What happened, in order: "received <app>", "dropped <app>", "replaced <app>",
  // "confirmed <app>", each with the virtual time in ms: "@1000 received claude".
  std::vector<std::string> events;
  std::chrono::milliseconds now{0};
  std::filesystem::path db;

 private:
  void receive(const std::string& link);
  void advance(std::chrono::milliseconds d);

  std::optional<std::chrono::milliseconds> starting_until_;
  std::optional<std::string> pending_;
  std::chrono::milliseconds confirm_at_{0};
  int next_id_ = 1;
};

}  // namespace tessary::test
