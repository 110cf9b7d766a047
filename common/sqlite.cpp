#include "sqlite.h"

#include <sqlite3.h>

#include <cstring>
#include <utility>

namespace sqlite {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// SQLite's message, with the operating system's reason where SQLite had one (a missing file,
// a full disk), which "unable to open database file" alone does not tell.
std::string message(sqlite3* db, int rc) {
  // Without a handle there is no connection to ask, so the text comes from the result code alone.
  std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int sys = db != nullptr ? sqlite3_system_errno(db) : 0;
  // Extended codes keep the primary code in their low byte: SQLITE_IOERR_READ is 266, and 266 &
  // 0xff is 10, SQLITE_IOERR.
  const int primary = rc & 0xff;
  if (sys != 0 && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_FULL))
    text += std::string(" (") + std::strerror(sys) + ")";
  return text;
}

}  // namespace

Database::~Database() { close(); }

// Statements and transactions made on `other` still point at `other`, so move a Database before
// making them.
Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

bool Database::open(const std::string& path, Mode mode, std::string* err) {
  close();
  path_ = path;
  const int flags =
      mode == Mode::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    if (err != nullptr) {
      *err = path + ": " + message(db_, rc);
      noteFailure(rc);
    }
    close();
    return false;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  return true;
}

void Database::noteFailure(int rc) {
  failure_ = db_ != nullptr ? sqlite3_extended_errcode(db_) : rc;
  if ((failure_ & 0xff) != (rc & 0xff)) failure_ = rc;
  failureErrno_ = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
}

void Database::close() {
  // Statements are finalized by their owners first; close_v2 defers until they are.
  if (db_ != nullptr) sqlite3_close_v2(db_);
  // A second close() then does nothing. path_ stays, so later errors still name the file.
  db_ = nullptr;
}

bool Database::exec(const std::string& sql, std::string* err) {
  if (db_ == nullptr) {
    if (err != nullptr) *err = path_ + ": database is not open";
    return false;
  }
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  if (err != nullptr) {
    *err = path_ + ": " + message(db_, rc);
    noteFailure(rc);
  }
  return false;
}

std::int64_t Database::lastInsertRowId() const {
  return db_ != nullptr ? sqlite3_last_insert_rowid(db_) : 0;
}

// Reads the connection's latest error, so call it before anything else uses the connection.
bool Database::fail(std::string* err) const {
  if (err != nullptr)
    *err = path_ + ": " +
           (db_ != nullptr ? message(db_, sqlite3_extended_errcode(db_))
                           : std::string("database is not open"));
  return false;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

bool Statement::check(int rc, std::string* err) const {
  if (rc == SQLITE_OK) return true;
  if (err != nullptr) {
    *err = db_->path() + ": " + message(db_->handle(), rc);
    db_->noteFailure(rc);
  }
  return false;
}

bool Statement::prepare(Database& db, std::string_view sql, std::string* err) {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
  // Cleared before the early return below, or the destructor would finalize the old statement
  // twice.
  stmt_ = nullptr;
  db_ = &db;
  if (!db.isOpen()) return db.fail(err);
  // The length is passed, so `sql` needs no terminating NUL. Just its first statement is compiled.
  return check(
      sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr),
      err);
}

bool Statement::bindInt(int index, std::int64_t value, std::string* err) {
  return check(sqlite3_bind_int64(stmt_, index, value), err);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` may go away after the call.
bool Statement::bindText(int index, std::string_view value, std::string* err) {
  return check(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
      err);
}

bool Statement::bindBlob(int index, std::string_view bytes, std::string* err) {
  return check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT),
               err);
}

bool Statement::bindNull(int index, std::string* err) {
  return check(sqlite3_bind_null(stmt_, index), err);
}

bool Statement::step(bool* row, std::string* err) {
  const int rc = sqlite3_step(stmt_);
  *row = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return true;
  return check(rc, err);
}

bool Statement::run(std::string* err) {
  bool row = true;
  while (row)
    if (!step(&row, err)) return false;
  return true;
}

bool Statement::reset(std::string* err) {
  // Repeats the error of a failed step, so false here can mean the earlier run failed; the
  // statement is reset all the same.
  const int rc = sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return check(rc, err);
}

// The one way to tell NULL from 0 or an empty text, which the two readers below return for it.
bool Statement::isNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::columnInt(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::columnText(int column) const { return std::string(columnView(column)); }

std::string_view Statement::columnView(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(text),
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Transaction::~Transaction() {
  // Nothing to report to: the caller already heard about the failure that got us here.
  if (db_ != nullptr) db_->exec("ROLLBACK", nullptr);
}

bool Transaction::begin(Database& db, std::string* err) {
  if (!db.exec("BEGIN IMMEDIATE", err)) return false;
  // Set only after BEGIN worked, so a guard whose begin() failed does not roll back someone else's
  // transaction.
  db_ = &db;
  return true;
}

bool Transaction::commit(std::string* err) {
  if (db_ == nullptr) {
    if (err != nullptr) *err = "no transaction to commit";
    return false;
  }
  // A failed COMMIT keeps db_, so the caller can try again or let the destructor roll back.
  if (!db_->exec("COMMIT", err)) return false;
  db_ = nullptr;
  return true;
}

bool ReadTransaction::begin(Database& db, std::string* err) {
  if (!db.isOpen()) return db.fail(err);
  if (sqlite3_get_autocommit(db.handle()) == 0) return true;
  if (!db.exec("BEGIN", err)) return false;
  db_ = &db;
  return true;
}

void ReadTransaction::end() {
  // It only read: nothing to keep, and nothing to report.
  if (db_ != nullptr) db_->exec("ROLLBACK", nullptr);
  db_ = nullptr;
}

}  // namespace sqlite
