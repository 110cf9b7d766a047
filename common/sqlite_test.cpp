// The SQLite wrapper against real database files in a temp dir.
#include "sqlite.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_util.h"

namespace {

using sqlite::Database;
using sqlite::Mode;
using sqlite::ReadTransaction;
using sqlite::Statement;
using sqlite::Transaction;

// The helpers take the Database by reference, so one test can hold several connections to the same
// file.
class SqliteTest : public TempDirTest {
 protected:
  // A fresh read-write database "t.db" with one table.
  void makeTable(Database& db) {
    std::string err;
    ASSERT_TRUE(db.open("t.db", Mode::kReadWrite, &err)) << err;
    // In the empty table SQLite numbers the ids 1, 2, 3, which the tests count on. UNIQUE lets
    // NULL repeat, so rows inserted with n alone do not collide on s.
    ASSERT_TRUE(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, s TEXT UNIQUE)", &err))
        << err;
  }

  // A fatal ASSERT can stand only in a function returning void, hence EXPECT here; -1, which
  // count(*) cannot give, marks a step without a row.
  std::int64_t count(Database& db) {
    Statement st;
    std::string err;
    bool row = false;
    EXPECT_TRUE(st.prepare(db, "SELECT count(*) FROM t", &err)) << err;
    EXPECT_TRUE(st.step(&row, &err)) << err;
    return row ? st.columnInt(0) : -1;
  }
};

TEST_F(SqliteTest, BoundValuesComeBackAsStored) {
  Database db;
  makeTable(db);
  std::string err;
  Statement insert;
  ASSERT_TRUE(insert.prepare(db, "INSERT INTO t(n, s) VALUES (?1, ?2)", &err)) << err;
  // Text goes in as bytes: quotes, markup, UTF-8 and an embedded NUL are not interpreted.
  const std::string odd = std::string("it's \"<b>\" Ren\xc3\xa9") + '\0' + "e";
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold: by way of one it
  // would come back as ...992. Text measured as a C string would lose the "e" after the NUL.
  ASSERT_TRUE(insert.bindInt(1, 9007199254740993, &err) && insert.bindText(2, odd, &err)) << err;
  ASSERT_TRUE(insert.run(&err)) << err;
  EXPECT_EQ(db.lastInsertRowId(), 1);
  // SQLite takes new bindings on a statement that has run only after a reset.
  ASSERT_TRUE(insert.reset(&err)) << err;
  ASSERT_TRUE(insert.bindNull(1, &err) && insert.bindNull(2, &err)) << err;
  ASSERT_TRUE(insert.run(&err)) << err;
  // Bytes that are no text at all, kept as a blob.
  const std::string bytes = std::string("\x00\xff\x80", 3) + "z";
  ASSERT_TRUE(insert.reset(&err) && insert.bindBlob(2, bytes, &err) && insert.run(&err)) << err;

  Statement select;
  ASSERT_TRUE(select.prepare(db, "SELECT n, s FROM t ORDER BY id", &err)) << err;
  bool row = false;
  // step() succeeds at the end of the rows too, so success and row are both checked.
  ASSERT_TRUE(select.step(&row, &err) && row) << err;
  EXPECT_EQ(select.columnInt(0), 9007199254740993);
  EXPECT_EQ(select.columnText(1), odd);
  EXPECT_FALSE(select.isNull(1));
  ASSERT_TRUE(select.step(&row, &err) && row) << err;
  EXPECT_TRUE(select.isNull(0));
  EXPECT_TRUE(select.isNull(1));
  // NULL reads as empty text; isNull() is what tells the two apart.
  EXPECT_EQ(select.columnText(1), "");
  ASSERT_TRUE(select.step(&row, &err) && row) << err;
  EXPECT_EQ(select.columnText(1), bytes);
  ASSERT_TRUE(select.step(&row, &err)) << err;
  EXPECT_FALSE(row);
  // Equal bytes do not show how they were stored, so SQLite is asked for the type; the column's
  // TEXT affinity leaves a blob a blob.
  Statement type;
  ASSERT_TRUE(type.prepare(db, "SELECT typeof(s) FROM t WHERE id = 3", &err) &&
              type.step(&row, &err))
      << err;
  EXPECT_EQ(type.columnText(0), "blob");
}

TEST_F(SqliteTest, FailuresCarryThePathAndSqlitesMessage) {
  Database db;
  makeTable(db);
  std::string err;
  Statement st;
  // A syntax error shows at prepare, and the same Statement can be prepared again afterwards.
  EXPECT_FALSE(st.prepare(db, "SELEC 1", &err));
  EXPECT_EQ(err, "t.db: near \"SELEC\": syntax error");

  ASSERT_TRUE(db.exec("INSERT INTO t(s) VALUES ('x')", &err)) << err;
  // Preparing the duplicate succeeds, since the constraint is checked when the statement runs.
  ASSERT_TRUE(st.prepare(db, "INSERT INTO t(s) VALUES ('x')", &err)) << err;
  EXPECT_FALSE(st.run(&err));
  EXPECT_EQ(err, "t.db: UNIQUE constraint failed: t.s");

  EXPECT_FALSE(db.exec("INSERT INTO nowhere VALUES (1)", &err));
  EXPECT_EQ(err, "t.db: no such table: nowhere");

  Database missing;
  EXPECT_FALSE(missing.open("none.db", Mode::kReadOnly, &err));
  EXPECT_EQ(err, "none.db: unable to open database file (No such file or directory)");
  EXPECT_FALSE(exists("none.db"));  // read-only never creates

  spit("junk.db", std::string(4096, 'x'));
  Database junk;
  // SQLite reads the file's header at the first access, not on opening, so the junk is noticed by
  // the query below.
  ASSERT_TRUE(junk.open("junk.db", Mode::kReadOnly, &err)) << err;
  EXPECT_FALSE(junk.exec("SELECT * FROM sqlite_master", &err));
  EXPECT_EQ(err, "junk.db: file is not a database");
}

TEST_F(SqliteTest, ReadOnlyReadsAWalDatabaseAndRefusesWrites) {
  {
    Database db;
    makeTable(db);
    std::string err;
    ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL; INSERT INTO t(n) VALUES (1)", &err)) << err;
  }
  // The writer is gone and took its -wal and -shm files with it, as after a daily run.
  EXPECT_FALSE(exists("t.db-wal"));
  Database reader;
  std::string err;
  ASSERT_TRUE(reader.open("t.db", Mode::kReadOnly, &err)) << err;
  EXPECT_EQ(count(reader), 1);

  // A writer's uncommitted change is not seen; a committed one is.
  Database writer;
  ASSERT_TRUE(writer.open("t.db", Mode::kReadWrite, &err)) << err;
  Transaction tx;
  ASSERT_TRUE(tx.begin(writer, &err)) << err;
  ASSERT_TRUE(writer.exec("INSERT INTO t(n) VALUES (2)", &err)) << err;
  // Under WAL a reader is not blocked by an open write transaction; it reads the last committed
  // state.
  EXPECT_EQ(count(reader), 1);
  ASSERT_TRUE(tx.commit(&err)) << err;
  EXPECT_EQ(count(reader), 2);

  EXPECT_FALSE(reader.exec("INSERT INTO t(n) VALUES (3)", &err));
  EXPECT_EQ(err, "t.db: attempt to write a readonly database");

  // Reads within one read transaction see one snapshot, whatever is committed meanwhile.
  {
    ReadTransaction snapshot;
    ASSERT_TRUE(snapshot.begin(reader, &err)) << err;
    // A deferred SQLite transaction takes its snapshot at its first read, not at BEGIN, so this
    // count comes before the writer's insert.
    EXPECT_EQ(count(reader), 2);
    ASSERT_TRUE(writer.exec("INSERT INTO t(n) VALUES (3)", &err)) << err;
    EXPECT_EQ(count(reader), 2);
    snapshot.end();
    EXPECT_EQ(count(reader), 3);
  }
  // Within a transaction it is that transaction's, which it leaves open.
  ASSERT_TRUE(tx.begin(writer, &err)) << err;
  {
    // A second BEGIN on this connection would fail, so begin() has to join the open transaction,
    // and the end of the scope must not close it: the commit below still needs it.
    ReadTransaction inner;
    ASSERT_TRUE(inner.begin(writer, &err)) << err;
    ASSERT_TRUE(writer.exec("INSERT INTO t(n) VALUES (4)", &err)) << err;
  }
  // The writer sees its own uncommitted row; the reader gets it after the commit.
  EXPECT_EQ(count(writer), 4);
  ASSERT_TRUE(tx.commit(&err)) << err;
  EXPECT_EQ(count(reader), 4);
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  Database db;
  makeTable(db);
  std::string err;
  {
    Transaction tx;
    ASSERT_TRUE(tx.begin(db, &err)) << err;
    ASSERT_TRUE(db.exec("INSERT INTO t(n) VALUES (1)", &err)) << err;
    Transaction nested;
    EXPECT_FALSE(nested.begin(db, &err));
    EXPECT_EQ(err, "t.db: cannot start a transaction within a transaction");
  }  // left without commit: rolled back
  // Counted on the same connection, which would still see the row if the transaction were merely
  // open.
  EXPECT_EQ(count(db), 0);
  {
    Transaction tx;
    ASSERT_TRUE(tx.begin(db, &err)) << err;
    ASSERT_TRUE(db.exec("INSERT INTO t(n) VALUES (1)", &err)) << err;
    ASSERT_TRUE(tx.commit(&err)) << err;
  }
  EXPECT_EQ(count(db), 1);
}

}  // namespace
