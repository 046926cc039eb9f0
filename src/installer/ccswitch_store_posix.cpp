/*
 * Reads the providers of one app type and name from CC Switch's SQLite store without ever writing
 * to it. A missing file is reported before SQLite is opened. Otherwise one read-only connection
 * with a short busy timeout runs a single parameterised query and is closed again. Every outcome
 * maps to one StoreRead kind, and rows are kept only when the query finished.
 */
#include <sqlite3.h>

#include "installer/ccswitch_store.h"
#include "platform/fs.h"

namespace tessary::installer {
namespace {

// Long enough for CC Switch's own short writes, short enough that one poll of the
// import watch stays short.
constexpr int kBusyTimeoutMs = 200;

// The text is fetched before its byte count, so the size is that of the UTF-8 form; NULL or an
// empty value gives an empty string.
std::string column_text(sqlite3_stmt* stmt, int col) {
  const auto* text = sqlite3_column_text(stmt, col);
  const int size = sqlite3_column_bytes(stmt, col);
  if (!text || size <= 0) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

// Extended result codes keep the primary code in the low byte, so SQLITE_BUSY_SNAPSHOT, for
// example, still counts as busy.
bool is_busy(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace

bool provider_store_supported() { return true; }

StoreRead read_providers(const std::string& db_path, const std::string& app_type,
                         const std::string& name) {
  StoreRead out;
  const auto st = platform::fs::status(db_path);
  if (!st.ok() || st->type == platform::fs::FileType::not_found) {
    out.kind = StoreRead::missing;
    return out;
  }
  // This is the default from here on: any failure not recognised as busy ends as unreadable.
  out.kind = StoreRead::unreadable;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    if (is_busy(rc)) out.kind = StoreRead::busy;
    sqlite3_close(db);
    return out;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(
      db, "SELECT id, settings_config FROM providers WHERE app_type = ?1 AND name = ?2", -1, &stmt,
      nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, app_type.c_str(), static_cast<int>(app_type.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      out.rows[column_text(stmt, 0)] = column_text(stmt, 1);
    }
    if (rc == SQLITE_DONE) {
      out.kind = StoreRead::ok;
    } else {
      // A step that fails midway drops the rows already read, so only a complete result is ever
      // returned.
      out.rows.clear();
      if (is_busy(rc)) out.kind = StoreRead::busy;
    }
  } else if (is_busy(rc)) {
    out.kind = StoreRead::busy;  // the schema could not be read while locked
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

}  // namespace tessary::installer
