// CC Switch's own provider store, ~/.cc-switch/cc-switch.db (SQLite, table `providers`:
// id, app_type, name, settings_config, …), read only: opened read-only with a short busy
// timeout, one query, closed again. Nothing here ever writes to it. Builds without SQLite
// (the Windows form) have no store reader: every read there is `unsupported`.
#pragma once

#include <map>
#include <string>

namespace tessary::installer {

struct StoreRead {
  enum Kind {
    ok,           // the query ran; `rows` holds the matching providers
    missing,      // no database file (yet)
    busy,         // locked by CC Switch for longer than the busy timeout: try again later
    unreadable,   // not a database, or not the schema expected: give up
    unsupported,  // this build has no SQLite
  } kind = unsupported;
  std::map<std::string, std::string> rows;  // provider id → settings_config
};

// Whether this build can read the store at all.
bool provider_store_supported();

// Providers of `app_type` named `name` in the database at `db_path`.
StoreRead read_providers(const std::string& db_path, const std::string& app_type,
                         const std::string& name);

}  // namespace tessary::installer
