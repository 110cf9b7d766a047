// defects.db against real SQLite files in a temp dir: the schema and its migration, the import
// of an old installation's record, and the ticket queries the sender builds on.
#include "database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/test_util.h"

namespace {

using sqlite::Database;
using sqlite::Statement;

class DatabaseTest : public TempDirTest {
 protected:
  void open(Database& db) {
    std::string err;
    ASSERT_TRUE(openDatabase(&db, &err)) << err;
  }

  void exec(Database& db, const std::string& sql) {
    std::string err;
    ASSERT_TRUE(db.exec(sql, &err)) << err;
  }

  std::string one(Database& db, const std::string& sql) {
    Statement st;
    std::string err;
    bool row = false;
    EXPECT_TRUE(st.prepare(db, sql, &err) && st.step(&row, &err)) << err;
    return row ? st.columnText(0) : "(none)";
  }

  // Scans 1..n, committed.
  void scans(Database& db, int n) {
    for (int i = 1; i <= n; ++i)
      exec(db, "INSERT INTO scans(id, started_at, scan_date, state) VALUES (" + std::to_string(i) +
                   ", 'x', '01-01-2024', 'committed')");
  }
};

TEST_F(DatabaseTest, MadeOnceWithEveryTableInWalModeAndTheOldRecordImported) {
  spit("jira_created.tsv",
       "12345671\tORVEXSQ-1\t2024-01-02T06:30:00+0100\tfp-one\n"
       "no fields here\n"
       "12345672\t\tORVEXSQ-2\t2024-01-02T06:30:01+0100\t\tfp two\t\r\n");
  {
    Database db;
    open(db);
    EXPECT_EQ(one(db, "PRAGMA user_version"), std::to_string(kSchemaVersion));
    EXPECT_EQ(one(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(one(db, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(one(db,
                  "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE "
                  "type = 'table' ORDER BY name)"),
              "day_defects day_files defects kept_identities runs scan_defects scan_rows scans "
              "ticket_updates tickets");
    EXPECT_EQ(one(db,
                  "SELECT group_concat(defect_ref || '|' || issue_key || '|' || state || '|' || "
                  "fingerprint || '|' || created_at || '|' || ifnull(identity, 'NULL'), ' ; ') "
                  "FROM tickets"),
              "12345671|ORVEXSQ-1|created|fp-one|2024-01-02T06:30:00+0100|NULL ; "
              "12345672|ORVEXSQ-2|created|fp two|2024-01-02T06:30:01+0100|NULL");
    bool found = false;
    std::string err;
    ASSERT_TRUE(fingerprintCreated(db, "fp two", &found, &err)) << err;
    EXPECT_TRUE(found);
  }
  // Opened again: nothing is imported twice, also when the record grew meanwhile.
  spit("jira_created.tsv", slurp("jira_created.tsv") + "12345673\tORVEXSQ-3\tx\tfp-three\n");
  Database db;
  open(db);
  EXPECT_EQ(one(db, "SELECT count(*) FROM tickets"), "2");
}

// A database of version 2 (every installation before the indexes of version 3) gets the
// indexes a new one is made with when it is opened, its rows kept.
TEST_F(DatabaseTest, AVersionTwoDatabaseGetsTheIndexesOfVersionThree) {
  const std::string indexes =
      "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
      "AND sql IS NOT NULL ORDER BY name)";
  std::string made;
  {
    Database db;
    std::string err;
    ASSERT_TRUE(openDatabaseAt("fresh.db", "", &db, &err)) << err;
    made = one(db, indexes);
  }
  EXPECT_EQ(made,
            "day_defects_by_ordinal defects_by_fixed_in defects_by_identity defects_open "
            "defects_ownerless runs_by_scan ticket_updates_by_scan ticket_updates_open "
            "ticket_updates_sending tickets_by_defect tickets_by_fingerprint tickets_by_identity "
            "tickets_by_scan tickets_sending tickets_triaged tickets_unclear");
  {
    Database db;
    std::string err;
    ASSERT_TRUE(openDatabaseAtVersion("defects.db", "", 2, &db, &err)) << err;
    scans(db, 1);
    exec(db, "INSERT INTO tickets(identity, state, scan_id) VALUES ('abc', 'created', 1)");
    EXPECT_NE(one(db, indexes).find("tickets_by_state"), std::string::npos);
  }
  Database db;
  open(db);
  EXPECT_EQ(one(db, "PRAGMA user_version"), std::to_string(kSchemaVersion));
  EXPECT_EQ(one(db, indexes), made);
  EXPECT_EQ(one(db, "SELECT identity || ' ' || state FROM tickets"), "abc created");
}

TEST_F(DatabaseTest, RefusesANewerSchemaAndLeavesItAlone) {
  const std::string newer = std::to_string(kSchemaVersion + 1);
  {
    Database db;
    open(db);
    exec(db, "PRAGMA user_version = " + newer);
  }
  Database db;
  std::string err;
  EXPECT_FALSE(openDatabase(&db, &err));
  EXPECT_EQ(err, "defects.db: schema version " + newer + " is newer than this program knows (" +
                     std::to_string(kSchemaVersion) + ")");
  Database again;
  ASSERT_TRUE(again.open("defects.db", sqlite::Mode::kReadOnly, &err)) << err;
  EXPECT_EQ(one(again, "PRAGMA user_version"), newer);
}

// A database of version 1 (before baseline owners) gets the new columns and tables of every
// later version in one transaction: its rows stay as they were, the open ones without an author
// still without one (ledger commit gives them theirs), none suppressed or come with an analyzer
// change, no scan with its options, its ticket updates in their first round, no ticket's state
// read back. A step that fails leaves the database at version 1, untouched.
TEST_F(DatabaseTest, MigratesVersion1InOneTransaction) {
  const auto version1 = [&](const std::string& extra) {
    std::remove("defects.db");
    Database db;
    std::string err;
    ASSERT_TRUE(openDatabaseAtVersion("defects.db", "", 1, &db, &err)) << err;
    exec(db, "PRAGMA foreign_keys = OFF");
    exec(db,
         "INSERT INTO scans(id, started_at, scan_date, state, baseline) VALUES "
         "(1, 'x', '01-01-2024', 'committed', 1);"
         "INSERT INTO defects(identity, file, line, author, first_seen, last_seen) VALUES "
         "('a', 'teskal/a.cpp', 1, NULL, 1, 1), ('b', 'teskal/b.cpp', 2, 'Ann', 1, 1);"
         "INSERT INTO scan_defects(scan_id, ordinal, identity, file) VALUES (1, 0, 'a', 'x');"
         "INSERT INTO tickets(id, identity, defect_id, issue_key, state) VALUES "
         "(1, 'a', 1, 'ORVEXSQ-1', 'created');"
         "INSERT INTO ticket_updates(id, ticket_id, kind, defect_id, scan_id, state, marker) "
         "VALUES (4, 1, 'fixed_comment', 1, 1, 'done', 'teskal-fixed-a-1')" +
             extra);
    EXPECT_EQ(one(db, "PRAGMA user_version"), "1");
  };
  version1("");
  {
    Database db;
    open(db);
    EXPECT_EQ(one(db, "PRAGMA user_version"), std::to_string(kSchemaVersion));
    EXPECT_EQ(one(db,
                  "SELECT id || ' ' || kind || ' ' || state || ' ' || marker || ' ' || round FROM "
                  "ticket_updates"),
              "4 fixed_comment done teskal-fixed-a-1 0");
    EXPECT_EQ(one(db, "PRAGMA foreign_key_check"), "(none)");
    EXPECT_EQ(one(db,
                  "SELECT group_concat(identity || ' ' || ifnull(author, '-') || ' ' || "
                  "baseline_owner || ' ' || analyzer_change || ' ' || ifnull(fixed_as, '-'), "
                  "', ') FROM defects"),
              "a - 0 0 -, b Ann 0 0 -");
    EXPECT_EQ(
        one(db, "SELECT ifnull(scan_options, '-') || ifnull(analyzer_change, '-') FROM scans"),
        "--");
    EXPECT_EQ(one(db,
                  "SELECT issue_key || ' ' || ifnull(tracker_status, '-') || ' ' || "
                  "ifnull(triage, '-') || ' ' || ifnull(tracker_read_at, '-') FROM tickets"),
              "ORVEXSQ-1 - - -");
    // The committed scan's row became its scan_rows (a row it did not know: 0).
    EXPECT_EQ(one(db, "SELECT hex(rows) FROM scan_rows WHERE scan_id = 1"), "00");
    EXPECT_EQ(one(db, "SELECT count(*) FROM scan_defects"), "0");
  }

  version1("; ALTER TABLE scan_defects ADD COLUMN owner_mail TEXT");
  const std::string before = slurp("defects.db");
  std::string err;
  {
    Database db;
    EXPECT_FALSE(openDatabase(&db, &err));
    EXPECT_EQ(err, "defects.db: duplicate column name: owner_mail");
  }
  EXPECT_EQ(slurp("defects.db"), before);
  Database again;
  ASSERT_TRUE(again.open("defects.db", sqlite::Mode::kReadOnly, &err)) << err;
  EXPECT_EQ(one(again, "PRAGMA user_version"), "1");
  EXPECT_EQ(one(again,
                "SELECT count(*) FROM pragma_table_info('defects') WHERE name = "
                "'baseline_owner'"),
            "0");
  EXPECT_EQ(one(again, "SELECT count(*) FROM defects"), "2");
}

// Version 5 keeps the runs; those before it are read from their scans: a committed day was a
// good run, an abandoned one a failed run with its cause. The scan an installation's earlier
// report became, and a day still open, were no runs of their own (the open one's run is
// recorded by ledger close, or by the recover that finds it dead).
TEST_F(DatabaseTest, MigratesVersion4WithTheRunsItsScansTell) {
  {
    Database db;
    std::string err;
    ASSERT_TRUE(openDatabaseAtVersion("defects.db", "", 4, &db, &err)) << err;
    exec(db,
         "INSERT INTO scans(id, started_at, finished_at, scan_date, state, outcome, "
         "tickets_created, tickets_updated) VALUES "
         "(1, '2024-03-01T06:30:00+01:00', 'e1', '01-03-2024', 'committed', "
         "'Defectsold.xml, the report this database started from', NULL, NULL), "
         "(2, '2024-03-02T06:30:00+01:00', 'e2', '02-03-2024', 'committed', 'ok', 3, 1), "
         "(3, '2024-03-03T06:30:00+01:00', 'e3', '03-03-2024', 'abandoned', 'step automate "
         "failed (exit 1)', NULL, NULL), "
         "(4, '2024-03-04T06:30:00+01:00', 'e4', '04-03-2024', 'abandoned', NULL, NULL, NULL), "
         "(5, '2024-03-05T06:30:00+01:00', NULL, '05-03-2024', 'pending', 'x', NULL, NULL)");
  }
  Database db;
  open(db);
  EXPECT_EQ(one(db, "PRAGMA user_version"), std::to_string(kSchemaVersion));
  EXPECT_EQ(one(db,
                "SELECT group_concat(scan_id || ' ' || started_at || ' ' || finished_at || ' ' || "
                "outcome || ' ' || ifnull(cause, '-') || ' ' || ifnull(fix, '-') || ' ' || "
                "ifnull(tickets_created, '-') || ' ' || ifnull(tickets_updated, '-'), ' ; ') "
                "FROM (SELECT * FROM runs ORDER BY id)"),
            "2 2024-03-02T06:30:00+01:00 e2 ok - - 3 1 ; "
            "3 2024-03-03T06:30:00+01:00 e3 failed step automate failed (exit 1) - - - ; "
            "4 2024-03-04T06:30:00+01:00 e4 failed the run did not finish (stopped or killed) - "
            "- -");
}

// A database of version 4 or 6 (before the read-back of the tickets' states) keeps its tickets
// and their updates, none of them read back yet; on it the sender records a still-open comment,
// and an update it dropped, as on a new one.
TEST_F(DatabaseTest, MigratesVersions4And6WithTheTicketsNotReadBack) {
  for (const int version : {4, 6}) {
    SCOPED_TRACE(version);
    run("rm -f defects.db*");
    {
      Database db;
      std::string err;
      ASSERT_TRUE(openDatabaseAtVersion("defects.db", "", version, &db, &err)) << err;
      scans(db, 1);
      exec(db,
           "INSERT INTO defects(id, identity, file, line, first_seen, last_seen) VALUES "
           "(1, 'a', 'teskal/a.cpp', 1, 1, 1);"
           "INSERT INTO tickets(id, identity, defect_id, issue_key, state) VALUES "
           "(1, 'a', 1, 'ORVEXSQ-1', 'created');"
           "INSERT INTO ticket_updates(id, ticket_id, kind, defect_id, scan_id, state) VALUES "
           "(4, 1, 'resolve', 1, 1, 'done')");
      if (version == 6) exec(db, "UPDATE ticket_updates SET round = 1");
    }
    Database db;
    open(db);
    EXPECT_EQ(one(db, "PRAGMA user_version"), std::to_string(kSchemaVersion));
    EXPECT_EQ(one(db,
                  "SELECT issue_key || ' ' || ifnull(tracker_status, '-') || ' ' || "
                  "ifnull(tracker_resolution, '-') || ' ' || ifnull(triage, '-') FROM tickets"),
              "ORVEXSQ-1 - - -");
    std::vector<TicketUpdate> updates(2);
    updates[0].kind = kUpdateStillOpenComment;
    updates[0].state = kUpdatePending;
    updates[1].kind = kUpdateFixedComment;
    updates[1].state = kUpdateDropped;
    for (TicketUpdate& u : updates) u.ticketId = 1, u.defectId = 1, u.scanId = 1;
    std::string err;
    ASSERT_TRUE(recordUpdates(db, &updates, nullptr, &err)) << err;
    EXPECT_EQ(one(db,
                  "SELECT group_concat(id || ' ' || kind || ' ' || state || ' ' || round, ', ') "
                  "FROM (SELECT * FROM ticket_updates ORDER BY id)"),
              std::string("4 resolve done ") + (version == 6 ? "1" : "0") +
                  ", 5 still_open_comment pending 0, 6 fixed_comment dropped 0");
  }
}

// Version 8 keeps the last committed scan's defects rows packed in report order (scan_rows), in
// place of its scan_defects rows; the day in progress keeps its rows, each of its defects has one.
// Where each scan finds its defects reads either.
TEST_F(DatabaseTest, MigratesVersion7WithTheLastScansRowsPacked) {
  {
    Database db;
    std::string err;
    ASSERT_TRUE(openDatabaseAtVersion("defects.db", "", 7, &db, &err)) << err;
    exec(db,
         "INSERT INTO scans(id, started_at, scan_date, state) VALUES (1, 'x', '01-03-2024', "
         "'committed'), (2, 'x', '02-03-2024', 'committed'), (3, 'x', '03-03-2024', 'pending');"
         "INSERT INTO defects(id, identity, file, line, first_seen, last_seen) VALUES "
         "(1, 'i1', 'teskal/a.cpp', 10, 1, 2), (2, 'i2', 'teskal/b.cpp', NULL, 1, 2), "
         "(3, 'i3', 'teskal/c.cpp', 30, 2, 2);"
         "INSERT INTO scan_defects(scan_id, ordinal, identity, file, line, defect_id) VALUES "
         "(2, 2, 'i1', 'teskal/a.cpp', 10, 1), (2, 0, 'i3', 'teskal/c.cpp', 30, 3), "
         "(2, 1, 'i2', 'teskal/b.cpp', NULL, 2), "
         "(3, 0, 'i3', 'teskal/c.cpp', 31, 3), (3, 1, 'i4', 'teskal/d.cpp', 4, NULL)");
  }
  Database db;
  open(db);
  EXPECT_EQ(one(db, "PRAGMA user_version"), std::to_string(kSchemaVersion));
  std::vector<std::int64_t> ids;
  std::string err;
  ASSERT_TRUE(scanRowIds(db, 2, &ids, &err)) << err;
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2, 1}));
  ASSERT_TRUE(scanRowIds(db, 3, &ids, &err)) << err;
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(one(db, "SELECT group_concat(scan_id || ':' || ordinal, ' ') FROM scan_defects"),
            "3:0 3:1");
  const auto places = [&](std::int64_t scan) {
    std::unordered_map<std::string, ScanPlace> found;
    EXPECT_TRUE(scanPlaces(db, scan, &found, &err)) << err;
    std::map<std::string, std::string> sorted;
    for (const auto& [identity, at] : found) sorted[identity] = at.file + ":" + at.line;
    std::string text;
    for (const auto& [identity, at] : sorted)
      text += (text.empty() ? "" : " ") + identity + "@" + at;
    return text;
  };
  EXPECT_EQ(places(2), "i1@teskal/a.cpp:10 i2@teskal/b.cpp: i3@teskal/c.cpp:30");
  EXPECT_EQ(places(3), "i3@teskal/c.cpp:31 i4@teskal/d.cpp:4");
  // The day in progress as the ledger records it now: i1 carried unchanged (scan_rows), i3
  // moved and i4 first seen (their rows).
  exec(db, "INSERT INTO scan_rows(scan_id, rows) VALUES (3, x'000002')");
  EXPECT_EQ(places(3), "i1@teskal/a.cpp:10 i3@teskal/c.cpp:31 i4@teskal/d.cpp:4");
}

// The packed form of scan_rows: ids back as they went in, one byte for each id that follows the
// one before (as most of a report's do), and a value cut short or too long refused.
TEST(RowIds, ComeBackAsTheyWentIn) {
  const std::vector<std::int64_t> cases[] = {
      {}, {0}, {1, 2, 3}, {7, 0, 3, 100000, 2}, {INT64_MAX, 1, 0, INT64_MAX}, {-1, 5}};
  for (const auto& ids : cases) {
    std::vector<std::int64_t> back{42};
    EXPECT_TRUE(unpackRowIds(packRowIds(ids), &back));
    EXPECT_EQ(back, ids);
  }
  std::vector<std::int64_t> run(1000);
  for (std::size_t k = 0; k < run.size(); ++k) run[k] = 5000 + static_cast<std::int64_t>(k);
  EXPECT_EQ(packRowIds(run).size(), 1001u);  // the first id takes two bytes
  std::vector<std::int64_t> back;
  EXPECT_FALSE(unpackRowIds(std::string("\x02\x80", 2), &back));
  EXPECT_FALSE(unpackRowIds(std::string(10, '\xff') + "\x01", &back));
}

// A file that is no database, one cut short and one of a newer schema, each as it is on disk:
// its own cause and fix, and the file left as it was.
TEST_F(DatabaseTest, AFaultOfTheFileIsNamedWithItsFix) {
  const std::string v = std::to_string(kSchemaVersion);
  const struct {
    const char* what;
    std::function<void()> make;
    const char* err;
    std::string cause;
    const char* fix;  // its start
  } cases[] = {
      {"garbage", [] { spit("defects.db", std::string(4096, 'x')); },
       "defects.db: file is not a database",
       "defects.db is not a database (file is not a database): it was overwritten, or is another "
       "file",
       "restore defects.db from a backup"},
      {"cut short",
       [&] {
         {
           Database db;
           open(db);
           exec(db,
                "CREATE TABLE filler(x); INSERT INTO filler VALUES (randomblob(20000)); "
                "PRAGMA wal_checkpoint(TRUNCATE)");
         }
         run("truncate -s 8192 defects.db && rm -f defects.db-wal defects.db-shm");
       },
       "defects.db: cut short: 8192 of the ", "defects.db is damaged (cut short: 8192 of the ",
       "restore defects.db from a backup (with the -wal beside it, or a copy made with sqlite3's "
       ".backup), or move it aside (mv defects.db defects.db.broken, and its -wal and -shm with "
       "it) for a new one: the history of scans, defects, owners and ticket updates is lost"},
      {"newer",
       [&] {
         Database db;
         open(db);
         exec(db, "PRAGMA user_version = 9");
       },
       "defects.db: schema version 9 is newer than this program knows (",
       "defects.db is of schema version 9, newer than these programs know (" + v +
           "): newer programs wrote it",
       "update the programs (git pull && make in the project, or PIPELINE_BIN set to the newer "
       "build)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("rm -f defects.db*");
    c.make();
    const std::string before = slurp("defects.db");
    Database db;
    std::string err;
    EXPECT_FALSE(openDatabase(&db, &err));
    EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
    DatabaseTrouble trouble;
    ASSERT_TRUE(databaseTrouble(db, err, &trouble));
    EXPECT_EQ(trouble.cause.rfind(c.cause, 0), 0u) << trouble.cause;
    EXPECT_EQ(trouble.fix.rfind(c.fix, 0), 0u) << trouble.fix;
    EXPECT_EQ(slurp("defects.db"), before);
  }
  // A failure that is not the file's is not dressed up as one.
  run("rm -f defects.db*");
  Database db;
  open(db);
  std::string err;
  EXPECT_FALSE(db.exec("SELECT nothing FROM nowhere", &err));
  DatabaseTrouble trouble;
  EXPECT_FALSE(databaseTrouble(db, err, &trouble)) << trouble.cause;
}

// What a failure that the tests cannot bring about as root, or only slowly, says.
TEST(DatabaseTrouble, EachCauseHasItsFix) {
  const auto facts = [](int code, int sys = 0) {
    DatabaseFacts f;
    f.path = "defects.db";
    f.code = code;
    f.sysErrno = sys;
    f.account = "pipeline";
    return f;
  };
  DatabaseFacts locked = facts(SQLITE_BUSY);
  locked.err = "defects.db: database is locked";
  locked.holders = {"pid 41 (sqlite3 defects.db)"};
  DatabaseFacts unseen = locked;
  unseen.holders.clear();
  DatabaseFacts owned = facts(SQLITE_READONLY);
  owned.err = "defects.db: attempt to write a readonly database";
  owned.unwritable = "defects.db (owner pat, mode 0444)";
  DatabaseFacts mounted = facts(SQLITE_IOERR_WRITE, EROFS);
  mounted.err = "defects.db: disk I/O error (Read-only file system)";
  DatabaseFacts full = facts(SQLITE_FULL, ENOSPC);
  full.err = "defects.db: database or disk is full";
  DatabaseFacts malformed = facts(SQLITE_CORRUPT);
  malformed.err = "defects.db: database disk image is malformed";
  const struct {
    const char* what;
    DatabaseFacts facts;
    const char* cause;  // "" when it is none of the file's
    const char* fix;    // its start
  } cases[] = {
      {"locked", locked,
       "defects.db is locked by another process's write transaction (database is locked; it is "
       "open in pid 41 (sqlite3 defects.db))",
       "let that process finish"},
      {"locked by one out of sight", unseen,
       "defects.db is locked by another process's write transaction (database is locked; it is "
       "not one this account can see)",
       "let that process finish"},
      {"another owner's", owned,
       "defects.db cannot be written by pipeline: defects.db (owner pat, mode 0444) (attempt to "
       "write a readonly database)",
       "give pipeline write permission on defects.db, defects.db-wal, defects.db-shm and the "
       "working directory"},
      {"a read-only file system", mounted,
       "defects.db cannot be written (disk I/O error (Read-only file system)): its file system is "
       "read-only",
       "put the working directory on a file system this account can write"},
      {"a full disk", full,
       "defects.db cannot be written (database or disk is full): its file system is full",
       "make room"},
      {"malformed", malformed,
       "defects.db is damaged (database disk image is malformed): it was cut short or overwritten "
       "in part",
       "restore defects.db from a backup"},
      {"a program's own", facts(SQLITE_ERROR), "", ""},
      {"no failure", facts(0), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DatabaseTrouble t;
    EXPECT_EQ(describeTrouble(c.facts, &t), *c.cause != '\0');
    EXPECT_EQ(t.cause, c.cause);
    EXPECT_EQ(t.fix.rfind(c.fix, 0), 0u) << t.fix;
  }
}

TEST_F(DatabaseTest, TicketStatesAreRecordedAllOrNothing) {
  Database db;
  open(db);
  scans(db, 1);
  std::vector<Ticket> chunk(2);
  chunk[0].identity = "aaaa";
  chunk[1].identity = "bbbb";
  for (Ticket& t : chunk) {
    t.state = kTicketSending;
    t.scanId = 1;
    t.defectRef = "1234567" + t.identity.substr(0, 1);
  }
  chunk[0].sentAt = "2024-01-02T06:30:00+0100";
  chunk[1].sentAt = "2024-01-02T06:29:00+0100";
  std::string err;
  ASSERT_TRUE(recordTickets(db, &chunk, &err)) << err;
  EXPECT_NE(chunk[0].id, 0);
  EXPECT_NE(chunk[1].id, chunk[0].id);

  // The answer: one created, one unclear.
  chunk[0].state = kTicketCreated;
  chunk[0].issueKey = "ORVEXSQ-7";
  chunk[1].state = kTicketUnclear;
  ASSERT_TRUE(recordTickets(db, &chunk, &err)) << err;
  EXPECT_EQ(one(db,
                "SELECT group_concat(state || ':' || ifnull(issue_key, '-'), ' ') FROM "
                "(SELECT * FROM tickets ORDER BY id)"),
            "created:ORVEXSQ-7 unclear:-");

  // A change that fails midway changes nothing, and no id is handed out.
  std::vector<Ticket> bad(2);
  bad[0].identity = "cccc";
  bad[0].state = kTicketSending;
  bad[1].identity = "dddd";
  bad[1].state = kTicketSending;
  bad[1].scanId = 99;  // no such scan
  EXPECT_FALSE(recordTickets(db, &bad, &err));
  EXPECT_EQ(err, "defects.db: FOREIGN KEY constraint failed");
  EXPECT_EQ(bad[0].id, 0);
  EXPECT_EQ(one(db, "SELECT count(*) FROM tickets"), "2");

  std::vector<Ticket> unclear;
  ASSERT_TRUE(unclearTickets(db, &unclear, &err)) << err;
  ASSERT_EQ(unclear.size(), 1u);
  EXPECT_EQ(unclear[0].identity, "bbbb");
  EXPECT_EQ(unclear[0].sentAt, "2024-01-02T06:29:00+0100");
  EXPECT_EQ(unclear[0].scanId, 1);

  chunk[1].state = kTicketSending;
  ASSERT_TRUE(recordTickets(db, &chunk, &err)) << err;
  int changed = 0;
  ASSERT_TRUE(sendingToUnclear(db, &changed, &err)) << err;
  EXPECT_EQ(changed, 1);
  ASSERT_TRUE(unclearTickets(db, &unclear, &err)) << err;
  EXPECT_EQ(unclear.size(), 1u);
}

// Which tickets cover an identity now: those of its open incarnation, and those sent since its
// last incarnation was fixed; not those of an incarnation that was fixed.
TEST_F(DatabaseTest, TicketsCountForTheCurrentIncarnationOnly) {
  Database db;
  open(db);
  scans(db, 6);
  // "open": seen since scan 1, open. "back": fixed in scan 3, back since scan 5 (not committed
  // yet, so no open row). "gone": fixed in scan 4. "fresh": never had a row.
  exec(db,
       "INSERT INTO defects(id, identity, file, first_seen, last_seen, fixed_in) VALUES "
       "(1, 'open', 'teskal/a.cpp', 1, 6, NULL), (2, 'back', 'teskal/b.cpp', 1, 2, 3), "
       "(3, 'gone', 'teskal/c.cpp', 2, 3, 4)");
  exec(db,
       "INSERT INTO tickets(id, identity, defect_id, state, issue_key, scan_id) VALUES "
       "(1, 'open', 1, 'created', 'K-1', 1), "
       "(2, 'back', 2, 'created', 'K-2', 1), "     // the fixed incarnation's
       "(3, 'back', NULL, 'unclear', NULL, 2), "   // sent before the fix, never attached
       "(4, 'back', NULL, 'created', 'K-4', 5), "  // sent since it came back
       "(5, 'gone', 3, 'created', 'K-5', 2), "
       "(6, 'fresh', NULL, 'rejected', NULL, 6), "
       "(7, 'fresh', NULL, 'created', 'K-7', NULL)");  // sent outside a day
  const struct {
    const char* identity;
    const char* tickets;  // ids of incarnationTickets
    const char* created;  // key of createdTicket, or "-"
    const char* earlier;  // earlierIncarnationKeys
  } cases[] = {
      {"open", "1", "K-1", ""},    {"back", "4", "K-4", "K-2"}, {"gone", "", "-", "K-5"},
      {"fresh", "6 7", "K-7", ""}, {"never", "", "-", ""},
  };
  for (const auto& c : cases) {
    std::vector<Ticket> found;
    std::string err;
    ASSERT_TRUE(incarnationTickets(db, c.identity, &found, &err)) << err;
    std::string ids;
    for (const Ticket& t : found) ids += (ids.empty() ? "" : " ") + std::to_string(t.id);
    EXPECT_EQ(ids, c.tickets) << c.identity;
    Ticket t;
    bool has = false;
    ASSERT_TRUE(createdTicket(db, c.identity, &t, &has, &err)) << err;
    EXPECT_EQ(has ? t.issueKey : "-", c.created) << c.identity;
    std::vector<std::string> keys;
    ASSERT_TRUE(earlierIncarnationKeys(db, c.identity, &keys, &err)) << err;
    std::string earlier;
    for (const std::string& k : keys) earlier += (earlier.empty() ? "" : " ") + k;
    EXPECT_EQ(earlier, c.earlier) << c.identity;
  }

  // Commit of "back" as an open incarnation again: its new ticket is attached to the new row,
  // the stale one from before the fix is not.
  exec(db,
       "INSERT INTO defects(id, identity, file, first_seen, last_seen) VALUES "
       "(4, 'back', 'teskal/b.cpp', 5, 6), (5, 'fresh', 'teskal/d.cpp', 6, 6)");
  std::string err;
  ASSERT_TRUE(attachTickets(db, &err)) << err;
  EXPECT_EQ(one(db,
                "SELECT group_concat(id || '>' || ifnull(defect_id, '-'), ' ') FROM "
                "(SELECT * FROM tickets ORDER BY id)"),
            "1>1 2>2 3>- 4>4 5>3 6>5 7>5");
}

TEST_F(DatabaseTest, PendingNewDefectsInListOrder) {
  Database db;
  open(db);
  std::int64_t scan = -1;
  std::vector<DayDefect> list;
  std::string err;
  ASSERT_TRUE(pendingNewDefects(db, &scan, &list, &err)) << err;
  EXPECT_EQ(scan, 0);
  EXPECT_TRUE(list.empty());

  scans(db, 1);
  exec(db,
       "INSERT INTO scans(id, started_at, scan_date, state) VALUES (2, 'x', 'y', 'pending');"
       "INSERT INTO day_defects(scan_id, list, position, ordinal, identity, file, line, message) "
       "VALUES (2, 'new', 1, 7, 'id-b', 'teskal/b.cpp', 9, 'second'), "
       "(2, 'fixed', 0, 3, 'id-x', 'teskal/x.cpp', 1, 'fixed one'), "
       "(2, 'new', 0, 4, 'id-a', 'teskal/a.cpp', 3, 'first &apos;quoted&apos;')");
  ASSERT_TRUE(pendingNewDefects(db, &scan, &list, &err)) << err;
  EXPECT_EQ(scan, 2);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].identity, "id-a");
  EXPECT_EQ(list[0].file, "teskal/a.cpp");
  EXPECT_EQ(list[0].line, 3);
  EXPECT_EQ(list[0].message, "first &apos;quoted&apos;");
  EXPECT_EQ(list[1].position, 1);
  EXPECT_EQ(list[1].identity, "id-b");

  std::string state;
  ASSERT_TRUE(currentScan(db, &scan, &state, &err)) << err;
  EXPECT_EQ(scan, 2);
  EXPECT_EQ(state, "pending");
  ASSERT_TRUE(lastCommittedScan(db, &scan, &err)) << err;
  EXPECT_EQ(scan, 1);

  // What the last committed scan looked at, not the pending one's.
  ScannedBefore before{"x", "y"};
  ASSERT_TRUE(lastScanned(db, &before, &err)) << err;
  EXPECT_EQ(before.commit + "|" + before.reportKey, "|");  // scan 1 recorded neither
  exec(db,
       "UPDATE scans SET commit_id = 'c1', report_key = 'sha256:r1' WHERE id = 1;"
       "UPDATE scans SET commit_id = 'c2', report_key = 'sha256:r2' WHERE id = 2");
  ASSERT_TRUE(lastScanned(db, &before, &err)) << err;
  EXPECT_EQ(before.commit + "|" + before.reportKey, "c1|sha256:r1");
}

}  // namespace
