#include "support/ccswitch_standin.h"

#include <sqlite3.h>

#include <stdexcept>

namespace tessary::test {
namespace {

// One query parameter of an import link, percent-decoded.
std::string param(const std::string& link, const std::string& key) {
  // The key must follow an '&', so a parameter written straight after '?' is not found and yields
  // an empty string, as an absent one does.
  const std::string needle = "&" + key + "=";
  const std::size_t at = link.find(needle);
  if (at == std::string::npos) return {};
  const std::size_t start = at + needle.size();
  const std::size_t end = link.find('&', start);
  const std::string raw = link.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Only a '%' with two characters after it is decoded: "a%2Fb" gives "a/b", while a trailing
    // "%2" is copied as it is.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// Each argument is bound as text to ?1, ?2, … in order. The step must report SQLITE_DONE, so a
// statement that returns rows, or a duplicate (id, app_type) key, throws.
void exec(const std::filesystem::path& db, const std::string& sql,
          const std::vector<std::string>& args = {}) {
  sqlite3* h = nullptr;
  if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) throw std::runtime_error("stand-in: cannot open store");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    throw std::runtime_error("stand-in: " + sql);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
  }
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  sqlite3_close(h);
  if (rc != SQLITE_DONE) throw std::runtime_error("stand-in: step failed");
}

std::string settings_for(const std::string& app, const std::string& endpoint, const std::string& key) {
  if (app == "codex") {
    return R"({"auth":{"OPENAI_API_KEY":")" + key + R"("},"config":"model = \"gpt-5.5\"\nbase_url = \")" +
           endpoint + R"(\"\n"})";
  }
  // CC Switch keeps Claude's address without the /v1 the relay's endpoint carries.
  std::string base = endpoint;
  if (base.size() > 3 && base.compare(base.size() - 3, 3, "/v1") == 0) base.resize(base.size() - 3);
  return R"({"env":{"ANTHROPIC_AUTH_TOKEN":")" + key + R"(","ANTHROPIC_BASE_URL":")" + base + R"("}})";
}

}  // namespace

CcSwitchStandIn::CcSwitchStandIn(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / ".cc-switch");
  db = home / ".cc-switch" / "cc-switch.db";
  // IF NOT EXISTS lets a second instance on the same home keep the rows already stored.
  exec(db,
       "CREATE TABLE IF NOT EXISTS providers (id TEXT NOT NULL, app_type TEXT NOT NULL, "
       "name TEXT NOT NULL, settings_config TEXT NOT NULL, website_url TEXT, category TEXT, "
       "created_at INTEGER, sort_index INTEGER, PRIMARY KEY (id, app_type))");
}

void CcSwitchStandIn::install(installer::Env& env) {
  // The lambdas capture this, so the object must outlive every use of these two members of env.
  env.run_process = [this](const platform::ProcessSpec& spec) -> Result<platform::ProcessOutcome> {
    // The opener, by name or by path: `open <link>`, or `open -a <bundle> <link>`.
    const bool opener = spec.program == "open" || spec.program.ends_with("/open");
    if (opener && !spec.args.empty() && spec.args.back().rfind("ccswitch://", 0) == 0 &&
        (spec.args.size() == 1 || (spec.args.size() == 3 && spec.args[0] == "-a"))) {
      receive(spec.args.back());
      // The link is taken in at once, and the caller gets a default-constructed outcome.
      return platform::ProcessOutcome{};
    }
    return platform::run_process(spec);
  };
  env.sleep = [this](std::chrono::milliseconds d) { advance(d); };
}

// Example: at now 0, launch(2s) makes a link arriving at 1000 ms give "@1000 dropped <app>".
void CcSwitchStandIn::launch(std::chrono::milliseconds starting) { starting_until_ = now + starting; }

void CcSwitchStandIn::add_row(const std::string& id, const std::string& app, const std::string& name,
                              const std::string& endpoint) {
  exec(db, "INSERT INTO providers (id, app_type, name, settings_config) VALUES (?1, ?2, ?3, ?4)",
       {id, app, name, settings_for(app, endpoint, "sk-earlier")});
}

void CcSwitchStandIn::receive(const std::string& link) {
  const std::string app = param(link, "app");
  const std::string at = "@" + std::to_string(now.count()) + " ";
  if (starting_until_ && now < *starting_until_) {
    events.push_back(at + "dropped " + app);
    return;
  }
  // A newer link overwrites the pending one and restarts the confirmation delay from now. With
  // confirm_after empty, confirm_at_ is left alone and advance() never confirms.
  events.push_back(at + (pending_ ? "replaced " + param(*pending_, "app") + " by " : "received ") + app);
  pending_ = link;
  if (confirm_after) confirm_at_ = now + *confirm_after;
}

void CcSwitchStandIn::advance(std::chrono::milliseconds d) {
  now += d;
  // Example: received at 1000 ms with a 3 s delay, the row is written by the first pause that
  // brings now to 4000 ms or later. Each call writes at most one row.
  if (!pending_ || !confirm_after || now < confirm_at_) return;
  const std::string link = *pending_;
  // Cleared before the insert, so a later pause cannot insert the same link again.
  pending_.reset();
  const std::string app = param(link, "app");
  // Ids run "imported-1", "imported-2", … across confirmations.
  exec(db, "INSERT INTO providers (id, app_type, name, settings_config) VALUES (?1, ?2, ?3, ?4)",
       {"imported-" + std::to_string(next_id_++), app, param(link, "name"),
        settings_for(app, param(link, "endpoint"), param(link, "apiKey"))});
  events.push_back("@" + std::to_string(now.count()) + " confirmed " + app);
}

}  // namespace tessary::test
