// A thin RAII wrapper over SQLite's C API: a connection, prepared statements and a transaction
// guard. Nothing here throws; every failure returns false with "PATH: SQLite's message" in *err.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite {

enum class Mode {
  kReadOnly,   // the file must exist; any write fails
  kReadWrite,  // created when missing
};

// One connection, closed on destruction.
class Database {
 public:
  Database() = default;
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens `path`; a connection already open is closed first. Waits up to five seconds for
  // another connection's lock before a statement gives up with "database is locked".
  bool open(const std::string& path, Mode mode, std::string* err);
  void close();
  bool isOpen() const { return db_ != nullptr; }
  const std::string& path() const { return path_; }

  // Runs one or more statements that return no rows of interest.
  bool exec(const std::string& sql, std::string* err);

  std::int64_t lastInsertRowId() const;

  // "PATH: SQLite's last message" into *err (when given); returns false.
  bool fail(std::string* err) const;

  // The last failure of this connection that was reported (a call given an *err): SQLite's
  // extended result code and the operating system's errno with it (0 when none), kept until
  // the next such failure. A rollback after it does not clear it.
  int failure() const { return failure_; }
  int failureErrno() const { return failureErrno_; }
  void noteFailure(int rc);

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
  int failure_ = 0;
  int failureErrno_ = 0;
};

// A prepared statement. Bind indexes and column indexes are SQLite's: binds from 1, columns
// from 0. The statement must not outlive its Database.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepare(Database& db, std::string_view sql, std::string* err);

  bool bindInt(int index, std::int64_t value, std::string* err);
  bool bindText(int index, std::string_view value, std::string* err);
  bool bindBlob(int index, std::string_view bytes, std::string* err);
  bool bindNull(int index, std::string* err);

  // Advances to the next row: true with *row set when there is one, true with *row false at
  // the end, false on an error.
  bool step(bool* row, std::string* err);
  // Runs a statement that returns no rows (an insert, an update) to its end.
  bool run(std::string* err);
  // Makes the statement ready to run again; the bound values are cleared.
  bool reset(std::string* err);

  bool isNull(int column) const;
  std::int64_t columnInt(int column) const;
  // The column as text (a blob's bytes as they are); empty for NULL.
  std::string columnText(int column) const;
  // The same without a copy: valid until the next step or reset.
  std::string_view columnView(int column) const;

 private:
  bool check(int rc, std::string* err) const;

  Database* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE on begin(); rolled back on destruction unless commit() succeeded.
class Transaction {
 public:
  Transaction() = default;
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool begin(Database& db, std::string* err);
  bool commit(std::string* err);

 private:
  Database* db_ = nullptr;
};

// One snapshot for a run of reads: BEGIN (deferred: the first read takes the snapshot) on
// begin(), ended by end() or on destruction. A statement outside a transaction takes and drops
// the database's locks on its own, which for many short reads costs more than the reads. Within
// a transaction already open it does nothing: that one's snapshot holds.
class ReadTransaction {
 public:
  ReadTransaction() = default;
  ~ReadTransaction() { end(); }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

  bool begin(Database& db, std::string* err);
  void end();

 private:
  Database* db_ = nullptr;
};

}  // namespace sqlite
