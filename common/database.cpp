/*
 * Opens the SQLite database of scans, defects, tickets and ticket updates, raises its schema step
 * by step, and runs the queries and writes on it. openDatabase leads to openDatabaseAtVersion,
 * which refuses a truncated file, sets the connection up and then migrates; the other functions
 * need a Database that went through this. They return false with the reason in *err when a
 * statement fails. keepScanRows and attachTickets open no transaction of their own, while the
 * other writers commit theirs before returning true. After a failure databaseTrouble gathers what
 * can be seen of the file, and describeTrouble turns it into a cause and a fix.
 */
#include "database.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "dates.h"
#include "file_io.h"
#include "run_lock.h"
#include "ticket_record.h"

// A relative name: the database opened is the one in the directory the program runs in.
const char kDatabaseFile[] = "defects.db";

// The ticket states as stored. Several statements below spell them out in their SQL, because the
// partial indexes need the literal, so a changed spelling here has to be made there too, and in
// the rows already written.
const char kTicketSending[] = "sending";
const char kTicketUnclear[] = "unclear";
const char kTicketCreated[] = "created";
const char kTicketRejected[] = "rejected";
const char kTicketKept[] = "kept";
const char kTicketGone[] = "gone";

// The kinds as stored in ticket_updates. The kind is part of that table's unique key and of the
// lookup in recordUpdates: with another spelling an update already sent would not be found again,
// and would be inserted as a new one.
const char kUpdateFixedComment[] = "fixed_comment";
const char kUpdateSuppressedComment[] = "suppressed_comment";
const char kUpdateResolve[] = "resolve";
const char kUpdateReappearedComment[] = "reappeared_comment";
const char kUpdateReopen[] = "reopen";
const char kUpdateFixWithdrawnComment[] = "fix_withdrawn_comment";
const char kUpdateFixWithdrawnReopen[] = "fix_withdrawn_reopen";
const char kUpdateReturnWithdrawnComment[] = "return_withdrawn_comment";
const char kUpdateReturnWithdrawnResolve[] = "return_withdrawn_resolve";
const char kUpdateStillOpenComment[] = "still_open_comment";

// The first three states are the open ones, which openUpdates returns and the partial index
// ticket_updates_open covers; rows in the other four are not handed out again.
const char kUpdatePending[] = "pending";
const char kUpdateSending[] = "sending";
const char kUpdateUnclear[] = "unclear";
const char kUpdateDone[] = "done";
const char kUpdateRefused[] = "refused";
const char kUpdateGone[] = "gone";
const char kUpdateDropped[] = "dropped";

namespace {

using sqlite::Database;
using sqlite::Statement;
using sqlite::Transaction;

// Schema version 1. Later versions append a step to kMigrations; a step never changes once
// released, since databases out there are at every version.
const char kSchemaV1[] = R"sql(
CREATE TABLE scans(
  id INTEGER PRIMARY KEY,
  started_at TEXT NOT NULL,       -- ISO 8601 local time the day began
  scan_date TEXT NOT NULL,        -- DD-MM-YYYY, as the lists' scan_date
  commit_id TEXT,                 -- full hash of the checkout's HEAD that was scanned
  release_tag TEXT,
  cppcheck_version TEXT,
  state TEXT NOT NULL,            -- 'open' | 'pending' | 'committed' | 'abandoned'
  baseline INTEGER NOT NULL DEFAULT 0,   -- 1: the first scan (or one after a lost baseline)
  defects INTEGER, new_defects INTEGER, fixed_defects INTEGER,
  tickets_created INTEGER, tickets_updated INTEGER, unassigned INTEGER,
  outcome TEXT,                   -- 'ok', or the cause of a failed day
  report_key TEXT,                -- SHA-256 of this scan's report: sha256:HEX
  carried_from INTEGER REFERENCES scans(id),  -- the scan whose identities it carried
  finished_at TEXT                -- when it was committed or abandoned
);

CREATE TABLE defects(             -- one row per incarnation of a defect (first seen .. fixed)
  id INTEGER PRIMARY KEY,
  identity TEXT NOT NULL,
  file TEXT NOT NULL,             -- as the report writes it: teskal/...
  line INTEGER, column_no INTEGER,
  checker TEXT, severity TEXT, message TEXT, verbose TEXT, cwe TEXT,
  author TEXT, mail TEXT, mrdate TEXT, account TEXT,
  first_seen INTEGER NOT NULL REFERENCES scans(id),
  last_seen INTEGER NOT NULL REFERENCES scans(id),
  fixed_in INTEGER REFERENCES scans(id),  -- NULL while open
  fixed_author TEXT, fixed_mail TEXT, fixed_mrdate TEXT  -- the fixed list's stamps
);
CREATE INDEX defects_by_identity ON defects(identity);
CREATE UNIQUE INDEX defects_open ON defects(identity) WHERE fixed_in IS NULL;

CREATE TABLE tickets(
  id INTEGER PRIMARY KEY,
  identity TEXT,                  -- NULL for records imported from jira_created.tsv
  defect_id INTEGER REFERENCES defects(id),
  issue_key TEXT,                 -- the tracker's key once known
  state TEXT NOT NULL,            -- 'sending' | 'unclear' | 'created' | 'rejected' | 'kept' | 'gone'
  defect_ref TEXT,                -- the payload's ||ID|| value
  fingerprint TEXT,
  scan_id INTEGER REFERENCES scans(id),
  sent_at TEXT, created_at TEXT,
  reply TEXT                      -- the tracker's word: why rejected, why unclear
);
CREATE INDEX tickets_by_identity ON tickets(identity);
CREATE INDEX tickets_by_fingerprint ON tickets(fingerprint);
CREATE INDEX tickets_by_state ON tickets(state);

-- Every located defect of a scan's report, in report order: how identities are carried from
-- one day to the next (today's partner ordinal -> yesterday's row). Kept for the last
-- committed scan and the day in progress only. For a carried defect (partner not NULL) the
-- checker, message, verbose and cwe are NULL: the pairing matched them, its defects row has
-- them; but a message or verbose text with a line reference ("at line 3") is kept, as it moves.
CREATE TABLE scan_defects(
  scan_id INTEGER NOT NULL REFERENCES scans(id),
  ordinal INTEGER NOT NULL,       -- located defects in report order, from 0
  identity TEXT NOT NULL,
  partner INTEGER,                -- ordinal in the previous report; NULL: a first sighting
  file TEXT NOT NULL, line INTEGER, column_no INTEGER,
  checker TEXT, severity TEXT, message TEXT, verbose TEXT, cwe TEXT,
  defect_id INTEGER REFERENCES defects(id),  -- its open row, once known
  PRIMARY KEY(scan_id, ordinal)
) WITHOUT ROWID;

-- The day's lists: 'new' in results.xml order, 'fixed' in current_fixed_diff.xml order.
CREATE TABLE day_defects(
  scan_id INTEGER NOT NULL REFERENCES scans(id),
  list TEXT NOT NULL,             -- 'new' | 'fixed'
  position INTEGER NOT NULL,      -- in the list, from 0
  ordinal INTEGER NOT NULL,       -- new: in this scan's report; fixed: in the previous one
  identity TEXT NOT NULL,
  file TEXT NOT NULL, line INTEGER, message TEXT,
  author TEXT, mail TEXT, mrdate TEXT, account TEXT,
  defect_id INTEGER REFERENCES defects(id),  -- fixed: the row it closes; new: the row made
  reappears INTEGER REFERENCES defects(id),  -- new: the fixed incarnation that came back, whose
                                             -- identity and ticket it takes up
  PRIMARY KEY(scan_id, list, position)
) WITHOUT ROWID;
CREATE INDEX day_defects_by_ordinal ON day_defects(scan_id, list, ordinal);

-- The snapshot of the day in progress: what `ledger recover` puts back.
CREATE TABLE day_files(
  scan_id INTEGER NOT NULL REFERENCES scans(id),
  name TEXT NOT NULL,             -- in the working directory
  kind TEXT NOT NULL,             -- 'link': replaced by rename, kept as a hard link in .day/;
                                  -- 'length': appended to, cut back to `length`
  existed INTEGER NOT NULL,       -- 0: the day made it, recover removes it
  length INTEGER,                 -- 'length': its size before the day
  PRIMARY KEY(scan_id, name)
) WITHOUT ROWID;

-- What happens to a ticket after it was created: one row per ticket, kind and incarnation, so
-- that a fix is told once and a return once, also when the day is done again.
CREATE TABLE ticket_updates(
  id INTEGER PRIMARY KEY,
  ticket_id INTEGER NOT NULL REFERENCES tickets(id),
  kind TEXT NOT NULL,             -- 'fixed_comment' | 'resolve' | 'reappeared_comment' | 'reopen'
  defect_id INTEGER NOT NULL REFERENCES defects(id),  -- fixed: the incarnation fixed;
                                  -- reappeared: the fixed one that came back
  scan_id INTEGER REFERENCES scans(id),  -- the scan that called for it
  state TEXT NOT NULL,            -- 'pending' | 'sending' | 'unclear' | 'done' | 'refused' | 'gone'
  body TEXT,                      -- a comment's text, made once
  marker TEXT,                    -- the text in the comment that finds it on the tracker again
  reply TEXT,                     -- the tracker's word: why refused, why unclear, what was found
  sent_at TEXT, done_at TEXT,
  UNIQUE(ticket_id, kind, defect_id)
);
CREATE INDEX ticket_updates_by_state ON ticket_updates(state);
)sql";

// Version 2: an owner for the defects a scan first sees that are not new (the baseline's, a
// report's from before the database). Their author, mail and mrdate are the last commit of
// their file at that scan, marked as such: that person did not necessarily bring the defect.
// Open rows of version 1 without one (author NULL) get theirs on the next committed day.
const char kSchemaV2[] = R"sql(
ALTER TABLE defects ADD COLUMN baseline_owner INTEGER NOT NULL DEFAULT 0;  -- 1: author, mail
                                  -- and mrdate are its file's last commit at the scan that
                                  -- gave them, not the commit that brought it
-- The open rows still without an owner: none once a day since version 2 has committed, so
-- ledger record asks for them at no cost.
CREATE INDEX defects_ownerless ON defects(id) WHERE fixed_in IS NULL AND author IS NULL;
-- ledger record's owner for a defect of the day that needs one (ledger commit stores it), as
-- the lists carry stamps: XML-escaped, mrdate DD-MM-YYYY; '' when no commit touched the file.
ALTER TABLE scan_defects ADD COLUMN owner_author TEXT;
ALTER TABLE scan_defects ADD COLUMN owner_mail TEXT;
ALTER TABLE scan_defects ADD COLUMN owner_mrdate TEXT;
)sql";

// Version 3: indexes that keep every statement of a day within what the day holds. Tickets,
// fixed incarnations and done updates pile up day after day; the indexes on a state that
// nearly all of them share ('created', 'done') led SQLite (which keeps no statistics here) to
// walk all of them for statements that name a ticket's defect, scan or fingerprint, once per
// row of the day. They give way to indexes over the few rows in flight, and the columns that
// those statements name get indexes of their own. A partial index serves only a statement that
// spells out its state ('sending', not a bound ?N), as the statements on tickets and updates do.
const char kSchemaV3[] = R"sql(
DROP INDEX tickets_by_state;
CREATE INDEX tickets_sending ON tickets(id) WHERE state = 'sending';
CREATE INDEX tickets_unclear ON tickets(sent_at, id) WHERE state = 'unclear';
CREATE INDEX tickets_by_defect ON tickets(defect_id);
CREATE INDEX tickets_by_scan ON tickets(scan_id);

DROP INDEX ticket_updates_by_state;
CREATE INDEX ticket_updates_open ON ticket_updates(id)
  WHERE state IN ('pending', 'sending', 'unclear');
CREATE INDEX ticket_updates_sending ON ticket_updates(id) WHERE state = 'sending';
CREATE INDEX ticket_updates_by_scan ON ticket_updates(scan_id);

-- The incarnations a scan fixed: the ones a defect that comes back may take up.
CREATE INDEX defects_by_fixed_in ON defects(fixed_in);
)sql";

// Version 4: what each scan ran with, so that a day whose analyzer changed is known
// (ANALYZER_CHANGE), and how a defect left: fixed, silenced by a cppcheck-suppress comment of
// the window, or gone with an analyzer change from a line no commit touched.
const char kSchemaV4[] = R"sql(
ALTER TABLE scans ADD COLUMN scan_options TEXT;     -- the effective options, one canonical line
ALTER TABLE scans ADD COLUMN scan_inputs TEXT;      -- 'PATH sha256:HEX' per file the options
                                  -- name, one a line ('': none)
ALTER TABLE scans ADD COLUMN analyzer_change TEXT;  -- why its Cppcheck, options or their files
                                  -- are not those of the committed scan before it; NULL: the
                                  -- same, or not known
ALTER TABLE defects ADD COLUMN analyzer_change INTEGER NOT NULL DEFAULT 0;  -- 1: first seen
                                  -- with an analyzer change on a line no commit of the window
                                  -- touched (ANALYZER_CHANGE=quiet): it got no ticket
ALTER TABLE defects ADD COLUMN fixed_as TEXT;       -- how fixed_in closed it: NULL fixed,
                                  -- 'suppressed' (a cppcheck-suppress comment of the window),
                                  -- 'analyzer_change' (gone with it from an untouched line)
ALTER TABLE defects ADD COLUMN suppressed_commit TEXT;  -- 'suppressed': the commit that brought
ALTER TABLE defects ADD COLUMN suppressed_author TEXT;  -- the comment, and its author and mail
ALTER TABLE defects ADD COLUMN suppressed_mail TEXT;    -- (XML-escaped, as the lists carry them)
-- The same per entry of a day's list: new, appeared with the analyzer change (no ticket);
-- fixed, gone with it (no fix comment) or suppressed, with the commit's date (YYYY-MM-DD).
ALTER TABLE day_defects ADD COLUMN analyzer_change INTEGER NOT NULL DEFAULT 0;
ALTER TABLE day_defects ADD COLUMN suppressed_commit TEXT;
ALTER TABLE day_defects ADD COLUMN suppressed_author TEXT;
ALTER TABLE day_defects ADD COLUMN suppressed_mail TEXT;
ALTER TABLE day_defects ADD COLUMN suppressed_date TEXT;
-- ticket_updates.kind takes one more value: 'suppressed_comment', the comment that tells a
-- ticket its defect was suppressed in the source (in place of 'fixed_comment').
)sql";

// Version 5: every run of the daily runner that got to its end (ledger close), or that a
// later ledger recover found dead: its outcome, and for a failed one the cause and the fix, for
// the morning page. The runs before it are taken from their scans: a committed day was a good
// run, an abandoned one a failed run with its cause (what a run said of its sending, and the
// runs that stopped before their day began, were not kept). Outcomes spelt as run_states.h
// names them.
const char kSchemaV5[] = R"sql(
CREATE TABLE runs(
  id INTEGER PRIMARY KEY,         -- in the order they were recorded
  started_at TEXT NOT NULL,       -- ISO 8601 local time: its day's scan began, or (none) it ended
  finished_at TEXT,               -- when it was recorded; NULL: it did not finish
  scan_id INTEGER REFERENCES scans(id),  -- the day's scan it began; NULL: it stopped before
  outcome TEXT NOT NULL,          -- 'ok' | 'failed'
  cause TEXT,                     -- of a failed run: why, as the runner said it
  fix TEXT,                       -- and what to do about it
  tickets_created INTEGER, tickets_updated INTEGER  -- by its sender; NULL: no sender finished
);
CREATE INDEX runs_by_scan ON runs(scan_id);
INSERT INTO runs(started_at, finished_at, scan_id, outcome, cause, tickets_created,
                 tickets_updated)
  SELECT started_at, finished_at, id, CASE state WHEN 'committed' THEN 'ok' ELSE 'failed' END,
         CASE state WHEN 'committed' THEN NULL
                    ELSE ifnull(outcome, 'the run did not finish (stopped or killed)') END,
         tickets_created, tickets_updated
  FROM scans WHERE (state = 'committed' AND outcome = 'ok') OR state = 'abandoned' ORDER BY id;
)sql";

// Version 6: what a day done again keeps of its abandoned attempt, and ticket updates told
// again after they were taken back.
const char kSchemaV6[] = R"sql(
-- new: the code line its identity was derived from, as the identity reads it (normalized);
-- NULL for one that took up a fixed incarnation, and on days before version 6.
ALTER TABLE day_defects ADD COLUMN code TEXT;

-- The new defects of an abandoned day that have a ticket of their identity not yet attached
-- (created, or sent or kept to be): ledger recover keeps them, and the day done again gives the
-- first of its defects with the same file (or the file git saw it moved to since), checker and
-- message (as its key reads it) that identity, so that its ticket is found and attached,
-- whatever changed on the line meanwhile. The next committed day drops them.
CREATE TABLE kept_identities(
  identity TEXT PRIMARY KEY,
  scan_id INTEGER NOT NULL REFERENCES scans(id),  -- the abandoned day it was given in
  file TEXT NOT NULL,             -- as the report writes it: teskal/...
  line INTEGER,
  checker TEXT NOT NULL,
  message TEXT NOT NULL,          -- as written
  code TEXT                       -- as day_defects.code
) WITHOUT ROWID;

-- Ticket updates in rounds: a fix or a return that an abandoned day told the tracker and the
-- day done again contradicts is taken back (a 'withdrawn' update of the same round); when it
-- holds on a later day it is told again, in the next round. So one row per ticket, kind,
-- incarnation and round.
CREATE TABLE ticket_updates_v6(
  id INTEGER PRIMARY KEY,
  ticket_id INTEGER NOT NULL REFERENCES tickets(id),
  kind TEXT NOT NULL,             -- 'fixed_comment' | 'suppressed_comment' | 'resolve'
                                  -- | 'reappeared_comment' | 'reopen'
                                  -- | 'fix_withdrawn_comment' | 'fix_withdrawn_reopen'
                                  -- | 'return_withdrawn_comment' | 'return_withdrawn_resolve'
  defect_id INTEGER NOT NULL REFERENCES defects(id),  -- fixed: the incarnation fixed;
                                  -- reappeared: the fixed one that came back
  round INTEGER NOT NULL DEFAULT 0,  -- 0, then 1, 2, ... for a fix or return told again
  scan_id INTEGER REFERENCES scans(id),  -- the scan that called for it
  state TEXT NOT NULL,            -- 'pending' | 'sending' | 'unclear' | 'done' | 'refused' | 'gone'
  body TEXT,                      -- a comment's text, made once
  marker TEXT,                    -- the text in the comment that finds it on the tracker again
  reply TEXT,                     -- the tracker's word: why refused, why unclear, what was found
  sent_at TEXT, done_at TEXT,
  UNIQUE(ticket_id, kind, defect_id, round)
);
INSERT INTO ticket_updates_v6(id, ticket_id, kind, defect_id, round, scan_id, state, body, marker,
                              reply, sent_at, done_at)
  SELECT id, ticket_id, kind, defect_id, 0, scan_id, state, body, marker, reply, sent_at, done_at
  FROM ticket_updates;
DROP TABLE ticket_updates;
ALTER TABLE ticket_updates_v6 RENAME TO ticket_updates;
-- The indexes of version 3 again: the table they were on is gone.
CREATE INDEX ticket_updates_open ON ticket_updates(id)
  WHERE state IN ('pending', 'sending', 'unclear');
CREATE INDEX ticket_updates_sending ON ticket_updates(id) WHERE state = 'sending';
CREATE INDEX ticket_updates_by_scan ON ticket_updates(scan_id);
)sql";

// Version 7: what a person decided in the tracker. Every run reads back the state of the
// pipeline's tickets (the sender, by their label): each one's status, the status's category and
// its resolution, and whether that resolution triages its defect (JIRA_TRIAGE_RESOLUTIONS).
const char kSchemaV7[] = R"sql(
ALTER TABLE tickets ADD COLUMN tracker_status TEXT;      -- the status's name as last read; NULL:
                                  -- never read
ALTER TABLE tickets ADD COLUMN tracker_category TEXT;    -- its category's key: 'new' |
                                  -- 'indeterminate' | 'done'
ALTER TABLE tickets ADD COLUMN tracker_resolution TEXT;  -- NULL: none (unresolved, or reopened)
ALTER TABLE tickets ADD COLUMN triage TEXT;              -- the resolution, when it is one of
                                  -- JIRA_TRIAGE_RESOLUTIONS: a person decided the defect stays
ALTER TABLE tickets ADD COLUMN tracker_read_at TEXT;     -- when it was read (or moved by the
                                  -- pipeline's own transition)
-- The triaged tickets, few of all: the incarnations a defect that comes back takes up whatever
-- REOPEN_DAYS says.
CREATE INDEX tickets_triaged ON tickets(defect_id) WHERE triage IS NOT NULL;
-- ticket_updates.kind takes 'still_open_comment' (a person closed the ticket while the scan
-- still finds its defect: JIRA_ON_STILL_OPEN=comment); ticket_updates.state takes 'dropped'
-- (not sent: the ticket was triaged, or reopened, before it went out).
)sql";

// Version 8: a day writes what changed that day. The defects a day carries unchanged from
// the last committed scan (nearly all of them) get no row of their own: a scan's defects rows in
// report order are one packed value (scan_rows), and the open defects rows are written only
// where something of them changed. An open row is found by every committed scan since it was
// first seen, so its last_seen is no longer written every day: a row gets it when it is fixed.
const char kSchemaV8[] = R"sql(
-- The defects row of each defect of a scan's report, in report order (the ordinal is the
-- index), packed as packRowIds() writes them (database.h). The last committed scan's holds
-- every one (the next day carries identities across it); the day in progress holds the rows it
-- carries unchanged, and 0 for each defect that has a scan_defects row.
CREATE TABLE scan_rows(
  scan_id INTEGER PRIMARY KEY REFERENCES scans(id),
  rows BLOB NOT NULL
);
-- scan_defects now holds the day in progress only, and of it the defects that are not carried
-- unchanged: first sightings, and carried ones whose row changes (moved, a message naming another
-- line) or gets its owner. defects.last_seen: of a fixed row, the last committed scan that found
-- it; of an open row, the scan it was first seen in (every committed scan since finds it).
)sql";

// Version 8's step for what a version before kept: the last committed scan's scan_defects
// rows become its scan_rows; those of any other scan but the day in progress go (none are
// left but by hand). The day in progress keeps its rows: every defect of it has one.
bool packCommittedRows(Database& db, std::string* err) {
  // Zero after a successful query means that no scan was ever committed, so there is nothing to
  // pack.
  std::int64_t last = 0;
  // Empty on purpose: before version 8 every defect of a scan had a scan_defects row, so
  // keepScanRows fills the list from those rows alone.
  std::vector<std::int64_t> ids;
  // The packing has to come before the DELETE, which removes the very rows it reads. The && chain
  // also keeps the DELETE from running when the packing failed.
  return lastCommittedScan(db, &last, err) && (last == 0 || keepScanRows(db, last, &ids, err)) &&
         db.exec(
             "DELETE FROM scan_defects WHERE scan_id NOT IN (SELECT id FROM scans WHERE state IN "
             "('open', 'pending'))",
             err);
}

// One step of the schema. migrate() runs its SQL first, then the import, then `after`, so both can
// count on the step's tables being there.
struct Migration {
  const char* sql;
  bool importRecord = false;  // the step that makes the database also takes in jira_created.tsv
  bool (*after)(Database& db, std::string* err) = nullptr;  // what SQL alone cannot do
};
// The step at index v takes the database from version v to v + 1, so the order is part of the
// meaning: a new step goes at the end.
const Migration kMigrations[] = {
    {kSchemaV1, true}, {kSchemaV2}, {kSchemaV3}, {kSchemaV4},
    {kSchemaV5},       {kSchemaV6}, {kSchemaV7}, {kSchemaV8, false, packCommittedRows}};
// migrate() indexes the array with versions below its target, which is at most kSchemaVersion;
// this check keeps that index inside the array.
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion,
              "one migration step per schema version");

// A query without a row gives 0 and counts as a success.
bool queryInt(Database& db, const char* sql, std::int64_t* value, std::string* err) {
  Statement st;
  bool row = false;
  if (!st.prepare(db, sql, err) || !st.step(&row, err)) return false;
  *value = row ? st.columnInt(0) : 0;
  return true;
}

// Returns an empty string for a failure as well as for no row; the caller tells them apart by
// *err.
std::string queryText(Database& db, const char* sql, std::string* err) {
  Statement st;
  bool row = false;
  if (!st.prepare(db, sql, err) || !st.step(&row, err)) return "";
  return row ? st.columnText(0) : "";
}

// Takes the old record's tickets in as created ones, with no identity, defect or scan. They are
// therefore found by fingerprint or issue key and not by identity, and attachTickets passes them
// over. It runs inside migrate()'s transaction, so a record that cannot be read keeps the new
// schema from being committed.
bool importRecord(Database& db, const std::string& path, std::string* err) {
  std::vector<RecordEntry> entries;
  if (!readRecordFile(path, &entries, err)) return false;
  Statement insert;
  if (!insert.prepare(db,
                      "INSERT INTO tickets(identity, issue_key, state, defect_ref, fingerprint, "
                      "created_at) VALUES (NULL, ?1, 'created', ?2, ?3, ?4)",
                      err))
    return false;
  // The statement is prepared once and reset after each entry, which SQLite requires before new
  // values can be bound.
  for (const RecordEntry& e : entries)
    if (!insert.bindText(1, e.key, err) || !insert.bindText(2, e.id, err) ||
        !insert.bindText(3, e.fingerprint, err) || !insert.bindText(4, e.when, err) ||
        !insert.run(err) || !insert.reset(err))
      return false;
  return true;
}

// Brings the database to schema `target` in one transaction.
bool migrate(Database& db, const std::string& recordFile, int target, std::string* err) {
  std::int64_t version = 0;
  // Read without a write lock first, so that opening a database that is already up to date does
  // not wait for another process's write.
  if (!queryInt(db, "PRAGMA user_version", &version, err)) return false;
  // A newer schema is refused before anything is written, since this program cannot know what its
  // tables mean.
  if (version > kSchemaVersion) {
    *err = db.path() + ": schema version " + std::to_string(version) +
           " is newer than this program knows (" + std::to_string(kSchemaVersion) + ")";
    return false;
  }
  // A database above `target` but not above kSchemaVersion passes as well: nothing is ever taken
  // back to a lower version.
  if (version >= target) return true;
  Transaction tx;
  if (!tx.begin(db, err)) return false;
  // Another process may have migrated while we waited for the lock.
  if (!queryInt(db, "PRAGMA user_version", &version, err)) return false;
  // Continues from the version read under the lock. A database at version 5 with target 8 runs the
  // steps at index 5, 6 and 7, which are kSchemaV6 to kSchemaV8; one that another process has
  // already raised to 8 runs none.
  for (std::int64_t v = version; v < target; ++v) {
    const Migration& step = kMigrations[v];
    if (!db.exec(step.sql, err)) return false;
    // The import belongs to step 0, so it happens only when this very call makes the database, and
    // not when an existing one is upgraded. An empty file name leaves it out.
    if (step.importRecord && v == version && !recordFile.empty() &&
        !importRecord(db, recordFile, err))
      return false;
    if (step.after != nullptr && !step.after(db, err)) return false;
  }
  // The version number is part of the same transaction as the steps, so tables and number change
  // together or not at all. The maximum keeps a number that another process raised beyond `target`
  // while this one waited for the lock.
  return db.exec("PRAGMA user_version = " + std::to_string(std::max<std::int64_t>(version, target)),
                 err) &&
         tx.commit(err);
}

// The numbers are positions in TICKET_COLUMNS. A column put anywhere but at its end shifts those
// after it, so the two have to change together.
void readTicket(const Statement& st, Ticket* t) {
  t->id = st.columnInt(0);
  t->identity = st.columnText(1);
  t->defectId = st.columnInt(2);
  t->issueKey = st.columnText(3);
  t->state = st.columnText(4);
  t->defectRef = st.columnText(5);
  t->fingerprint = st.columnText(6);
  t->scanId = st.columnInt(7);
  t->sentAt = st.columnText(8);
  t->createdAt = st.columnText(9);
  t->reply = st.columnText(10);
  t->trackerStatus = st.columnText(11);
  t->trackerCategory = st.columnText(12);
  t->trackerResolution = st.columnText(13);
  t->triage = st.columnText(14);
  t->trackerReadAt = st.columnText(15);
}

// Macros and not constants, so that they join the neighbouring string literals into one statement.
// Both expect the tickets table under the alias t.
#define TICKET_COLUMNS                                                                  \
  "t.id, t.identity, t.defect_id, t.issue_key, t.state, t.defect_ref, t.fingerprint, "  \
  "t.scan_id, t.sent_at, t.created_at, t.reply, t.tracker_status, t.tracker_category, " \
  "t.tracker_resolution, t.triage, t.tracker_read_at"

// The tickets of identity ?1 that belong to its current incarnation (database.h).
#define CURRENT_INCARNATION                                                                    \
  "(t.defect_id IS NOT NULL AND EXISTS (SELECT 1 FROM defects d WHERE d.id = t.defect_id "     \
  "AND d.fixed_in IS NULL)) OR (t.defect_id IS NULL AND (NOT EXISTS (SELECT 1 FROM defects d " \
  "WHERE d.identity = t.identity AND d.fixed_in IS NOT NULL) OR t.scan_id > (SELECT "          \
  "max(d.fixed_in) FROM defects d WHERE d.identity = t.identity)))"

// Runs a query that selects TICKET_COLUMNS, with *bind as ?1 when it is given. *out is emptied
// once the statement is ready; when a later row cannot be read, the ones before it are still in
// there, so the result counts only after true.
bool tickets(Database& db, const char* sql, const std::string* bind, std::vector<Ticket>* out,
             std::string* err) {
  Statement st;
  if (!st.prepare(db, sql, err)) return false;
  if (bind != nullptr && !st.bindText(1, *bind, err)) return false;
  out->clear();
  for (;;) {
    bool row = false;
    if (!st.step(&row, err)) return false;
    if (!row) return true;
    out->emplace_back();
    readTicket(st, &out->back());
  }
}

// Stores an empty text as NULL. The queries rely on it: createdTickets tests issue_key IS NOT
// NULL, and the index over triaged tickets takes in the rows whose triage is not NULL, so an empty
// string in its place would count as a value.
bool bindOptional(Statement& st, int index, const std::string& value, std::string* err) {
  return value.empty() ? st.bindNull(index, err) : st.bindText(index, value, err);
}

// Zero means "no such row" in the structs. It has to become NULL because the id columns are
// foreign keys, and a reference to a row 0 that does not exist would be refused.
bool bindOptional(Statement& st, int index, std::int64_t value, std::string* err) {
  return value == 0 ? st.bindNull(index, err) : st.bindInt(index, value, err);
}

// The first row of `sql`, a query of scans whose ?1, ?2, ... are `states` in order.
bool scanIn(Database& db, const char* sql, std::initializer_list<const char*> states,
            std::int64_t* id, std::string* state, std::string* err) {
  // With no matching row *id is 0 and the call still succeeds, which callers read as "no such
  // scan". A query that is given `state` must select it as its second column.
  Statement st;
  bool row = false;
  if (!st.prepare(db, sql, err)) return false;
  // SQLite numbers its parameters from 1, hence the increment before the use.
  int index = 0;
  for (const char* s : states)
    if (!st.bindText(++index, s, err)) return false;
  if (!st.step(&row, err)) return false;
  *id = row ? st.columnInt(0) : 0;
  if (state != nullptr) *state = row ? st.columnText(1) : "";
  return true;
}

}  // namespace

namespace {

// How a database file is shorter than its header says (its page count, valid while the header's
// change counter matches its version-valid-for number), as "N of the M bytes its header
// names"; empty when it is not, or is no database file at all.
std::string cutShort(const std::string& path) {
  // A file that cannot be opened gives the empty answer, so a first run, where there is no
  // database yet, is not reported as a truncated one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  // The header of an SQLite database is 100 bytes long. A shorter file, an empty one included,
  // fails the read below and gives the empty answer.
  unsigned char h[100];
  struct stat st {};
  const bool read = ::fstat(fd, &st) == 0 && ::pread(fd, h, sizeof h, 0) == sizeof h;
  ::close(fd);
  // Sixteen bytes: the literal has fifteen characters, and its closing NUL is part of the
  // signature.
  if (!read || std::memcmp(h, "SQLite format 3", 16) != 0) return "";
  // The header's numbers are stored with the highest byte first, so they are put together by hand,
  // whatever the byte order of the machine: 00 00 01 02 gives 258.
  const auto word = [&](int at) {
    return (std::uint32_t{h[at]} << 24) | (std::uint32_t{h[at + 1]} << 16) |
           (std::uint32_t{h[at + 2]} << 8) | std::uint32_t{h[at + 3]};
  };
  // The page size takes two bytes, which cannot hold 65536; the format writes 1 for it. Bytes 10
  // 00 (hex) give 4096, and 00 01 gives 65536.
  const std::uint32_t pageSize = h[16] == 0 && h[17] == 1 ? 65536u : (h[16] << 8) | h[17];
  // Multiplied in 64 bits, since a large database passes 32: two million pages of 4096 bytes are
  // 8,192,000,000 bytes, while 32 bits end at 4,294,967,295.
  const std::uint64_t named = std::uint64_t{word(28)} * pageSize;
  // Offsets 24 and 92 hold the two counters; when they differ the page count may be out of date
  // and proves nothing. With 10 pages of 4096 bytes named and 20480 bytes on disk the answer is
  // "20480 of the 40960 bytes its header names". A file longer than named is no sign of a cut.
  if (word(24) != word(92) || named == 0 || static_cast<std::uint64_t>(st.st_size) >= named)
    return "";
  return std::to_string(st.st_size) + " of the " + std::to_string(named) +
         " bytes its header names";
}

// The first of the database's files (and the folder they are made in) that this account cannot
// write, with its owner and mode; empty when it can write them all.
std::string unwritable(const std::string& path) {
  // For "work/defects.db" the folder is "work/"; a bare name has none, and gives ".".
  const std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  char cwd[4096];
  // The message should name a real folder, so "." is replaced by the full path; when that cannot
  // be had, "." stays.
  if (dir == "." && ::getcwd(cwd, sizeof cwd) != nullptr) dir = cwd;
  // SQLite creates the -wal and -shm files beside the database, so a writable database in a folder
  // that is not writable can still fail; hence the folder is checked too, after the files.
  for (const std::string& p : {path, path + "-wal", path + "-shm", dir}) {
    struct stat st {};
    // A file that does not exist is passed over: -wal and -shm are missing whenever no connection
    // needs them.
    if (::stat(p.c_str(), &st) != 0 || ::access(p.c_str(), W_OK) == 0) continue;
    // An owner without an entry in the user database gives a null pointer, and the message then
    // shows the bare number.
    const passwd* owner = ::getpwuid(st.st_uid);
    char mode[8];
    // Permission bits as four octal digits, such as 0644.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return (p == dir ? "the working directory " + dir : p) + " (owner " +
           (owner != nullptr ? owner->pw_name : std::to_string(st.st_uid)) + ", mode " + mode + ")";
  }
  return "";
}

}  // namespace

// Works from the facts alone and looks at no file itself. The tests run from the most telling to
// the most general, and the first that fits decides, so their order matters: a permission problem,
// for instance, is tried before the read-only file system, which can give the same code. When
// nothing fits it returns false and leaves *t as it was.
bool describeTrouble(const DatabaseFacts& f, DatabaseTrouble* t) {
  const std::string& db = f.path;
  // SQLite's extended codes carry the primary one in their lowest byte: SQLITE_BUSY_SNAPSHOT, 517,
  // gives 5, which is SQLITE_BUSY.
  const int primary = f.code & 0xff;
  // What SQLite said, without the path it begins with.
  const std::string said =
      f.err.compare(0, db.size() + 2, db + ": ") == 0 ? f.err.substr(db.size() + 2) : f.err;
  // The -wal file can hold committed transactions that are not yet in the main file, so the advice
  // moves the files together, as the restore below also keeps them together.
  const std::string aside = "move it aside (mv " + db + " " + db +
                            ".broken, and its -wal and -shm "
                            "with it) for a new one: the history of scans, defects, owners and "
                            "ticket updates is lost (it stays in the broken file); the next run "
                            "compares with the reports on disk as a first day does, and the "
                            "sender finds the tickets filed before by their labels";
  const std::string restore = "restore " + db +
                              " from a backup (with the -wal beside it, or a "
                              "copy made with sqlite3's .backup), or " +
                              aside;
  // Tested before SQLite's own codes: with a newer schema the programs are what has to change,
  // whatever else was said.
  if (f.newer > 0) {
    t->cause = db + " is of schema version " + std::to_string(f.newer) +
               ", newer than these programs know (" + std::to_string(kSchemaVersion) +
               "): newer programs wrote it";
    t->fix =
        "update the programs (git pull && make in the project, or PIPELINE_BIN set to the "
        "newer build) before running them on this working directory";
  } else if (!f.cut.empty() || primary == SQLITE_CORRUPT) {
    // f.cut alone is enough to get here. openDatabaseAtVersion finds a truncated file before
    // SQLite has opened it, so there may be no result code, and the byte counts take the place of
    // SQLite's words.
    t->cause = db + " is damaged (" + (f.cut.empty() ? said : "cut short: " + f.cut) +
               "): it was cut short or overwritten in part";
    t->fix = restore;
  } else if (primary == SQLITE_NOTADB) {
    t->cause = db + " is not a database (" + said + "): it was overwritten, or is another file";
    t->fix = restore;
  } else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    // Joins the holders with commas. The list can be empty, as when the other process is out of
    // this account's sight, and the message then says so instead of naming nobody.
    std::string who;
    for (std::size_t i = 0; i < f.holders.size(); ++i) who += (i == 0 ? "" : ", ") + f.holders[i];
    t->cause = db + " is locked by another process's write transaction (" + said + "; " +
               (who.empty() ? "it is not one this account can see" : "it is open in " + who) + ")";
    t->fix =
        "let that process finish (a sqlite3 shell: end its transaction with COMMIT or "
        "ROLLBACK), or end it; then run again";
  } else if (!f.unwritable.empty() && (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN ||
                                       primary == SQLITE_PERM || primary == SQLITE_IOERR)) {
    // Needs both an unwritable path and a code that missing permission can explain; otherwise a
    // full disk, say, would be blamed on the mode of some file.
    t->cause = db + " cannot be written by " + f.account + ": " + f.unwritable + " (" + said + ")";
    t->fix = "give " + f.account + " write permission on " + db + ", " + db + "-wal, " + db +
             "-shm and the working directory (chown " + f.account +
             " on them), or run the "
             "pipeline as their owner";
  } else if (f.sysErrno == EROFS || primary == SQLITE_READONLY) {
    // A read-only code ends up here when every path passed the permission check, which leaves the
    // file system as the cause; EROFS says so directly, whatever code SQLite gave.
    t->cause = db + " cannot be written (" + said + "): its file system is read-only";
    t->fix = "put the working directory on a file system this account can write";
  } else if (primary == SQLITE_FULL || f.sysErrno == ENOSPC) {
    // ENOSPC counts as well, because a full disk can also reach the caller under another code,
    // such as an I/O error.
    t->cause = db + " cannot be written (" + said + "): its file system is full";
    t->fix = "make room on the working directory's file system; then run again";
  } else {
    // None of the known causes: the caller is left with the plain error text.
    return false;
  }
  return true;
}

// Collects the facts on a failure for describeTrouble. Call it before anything else is run on
// `db`, since the result code and errno are taken from the failure `db` remembers.
bool databaseTrouble(const Database& db, const std::string& err, DatabaseTrouble* trouble) {
  DatabaseFacts f;
  // Without a path in `db` the default file in the working directory is examined, which is the one
  // openDatabase uses.
  f.path = db.path().empty() ? kDatabaseFile : db.path();
  f.err = err;
  f.code = db.failure();
  f.sysErrno = db.failureErrno();
  f.cut = cutShort(f.path);
  if (db.isOpen()) {
    // A read of the header, which a lock does not hold up.
    sqlite3_stmt* st = nullptr;
    // The code and errno were taken above, before this query can change the connection's error
    // state. When it fails, f.newer keeps its value and the other facts decide.
    if (sqlite3_prepare_v2(db.handle(), "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) > kSchemaVersion)
      f.newer = sqlite3_column_int(st, 0);
    // Accepts the null pointer that a failed prepare leaves.
    sqlite3_finalize(st);
  }
  const int primary = f.code & 0xff;
  // The search for processes that hold the file is made for lock errors alone, as describeTrouble
  // names the holders in no other case.
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) f.holders = processesWithOpen(f.path);
  const passwd* me = ::getpwuid(::geteuid());
  // An account without a name still gets a usable label, "uid " and its number, for the sentences
  // that are built around it.
  f.account = me != nullptr ? me->pw_name : "uid " + std::to_string(::geteuid());
  f.unwritable = unwritable(f.path);
  return describeTrouble(f, trouble);
}

// Opens the working directory's database at the newest schema. The ticket record is read in the
// one case that the database is made by this call.
bool openDatabase(Database* db, std::string* err) {
  return openDatabaseAt(kDatabaseFile, kTicketRecordFile, db, err);
}

bool openDatabaseAt(const std::string& path, const std::string& recordFile, Database* db,
                    std::string* err) {
  return openDatabaseAtVersion(path, recordFile, kSchemaVersion, db, err);
}

// Does the work for the two functions above. `version` may be lower than the newest, in which case
// migration stops there; an existing database that is already further along stays as it is.
bool openDatabaseAtVersion(const std::string& path, const std::string& recordFile, int version,
                           Database* db, std::string* err) {
  // A target outside this range would make migrate() do nothing or run past the last step.
  if (version < 1 || version > kSchemaVersion) {
    *err = path + ": no schema version " + std::to_string(version);
    return false;
  }
  // Checked before SQLite opens the file, so that a database known to be truncated is neither read
  // nor written to, migration included.
  const std::string cut = cutShort(path);
  if (!cut.empty()) {
    *err = path + ": cut short: " + cut;
    return false;
  }
  if (!db->open(path, sqlite::Mode::kReadWrite, err)) return false;
  // FULL: a created ticket that is reported committed must survive a power cut, or the next
  // run would file it again.
  // A day's commit touches every open defect; with SQLite's default 2 MB page cache that
  // transaction spills to the log long before it ends. The cache fills only as pages are read.
  if (!db->exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL; PRAGMA cache_size = -65536",
                err))
    return false;
  const std::string mode = queryText(*db, "PRAGMA journal_mode = WAL", err);
  if (mode != "wal") {
    // An empty answer together with an error text means that the query itself failed; that text
    // says more than the one below and is kept.
    if (mode.empty() && !err->empty()) return false;
    *err = path + ": cannot use write-ahead logging here (journal mode " + mode + ")";
    return false;
  }
  return migrate(*db, recordFile, version, err);
}

// The day in progress, whether still open or already pending: the newest scan in one of these two
// states, or id 0 with an empty state when there is none.
bool currentScan(Database& db, std::int64_t* id, std::string* state, std::string* err) {
  return scanIn(db, "SELECT id, state FROM scans WHERE state IN (?1, ?2) ORDER BY id DESC LIMIT 1",
                {kScanOpen, kScanPending}, id, state, err);
}

// Like currentScan, but an open scan does not count. Its query selects the id alone, so no state
// is asked for.
bool pendingScan(Database& db, std::int64_t* id, std::string* err) {
  return scanIn(db, "SELECT id FROM scans WHERE state = ?1 ORDER BY id DESC LIMIT 1",
                {kScanPending}, id, nullptr, err);
}

// The highest id among the committed scans, 0 before the first. Abandoned days and the day in
// progress are passed over. packCommittedRows calls it in the middle of a migration, so it may use
// nothing that a later schema step brings.
bool lastCommittedScan(Database& db, std::int64_t* id, std::string* err) {
  return scanIn(db, "SELECT id FROM scans WHERE state = ?1 ORDER BY id DESC LIMIT 1",
                {kScanCommitted}, id, nullptr, err);
}

// The commit and report key of the last committed scan. Both are empty when there is no such scan,
// and one of them is empty when its column was not filled, so an empty value means "not known".
bool lastScanned(Database& db, ScannedBefore* before, std::string* err) {
  Statement st;
  bool row = false;
  if (!st.prepare(db,
                  "SELECT ifnull(commit_id, ''), ifnull(report_key, '') FROM scans "
                  "WHERE state = ?1 ORDER BY id DESC LIMIT 1",
                  err) ||
      !st.bindText(1, kScanCommitted, err) || !st.step(&row, err))
    return false;
  before->commit = row ? st.columnText(0) : "";
  before->reportKey = row ? st.columnText(1) : "";
  return true;
}

// The new defects of the pending day in the order of its list. Without a pending day it succeeds
// with *scanId at 0 and an empty list, so a caller should look at the id before it takes an empty
// list for a day without new defects.
bool pendingNewDefects(Database& db, std::int64_t* scanId, std::vector<DayDefect>* defects,
                       std::string* err) {
  defects->clear();
  if (!pendingScan(db, scanId, err)) return false;
  if (*scanId == 0) return true;
  Statement st;
  if (!st.prepare(db,
                  "SELECT position, identity, file, line, message, ifnull(reappears, 0), "
                  "analyzer_change FROM day_defects "
                  "WHERE scan_id = ?1 AND list = 'new' ORDER BY position",
                  err) ||
      !st.bindInt(1, *scanId, err))
    return false;
  for (;;) {
    bool row = false;
    if (!st.step(&row, err)) return false;
    if (!row) return true;
    // A `reappears` of 0 means that the defect takes up no earlier incarnation; the query puts 0
    // in place of NULL.
    DayDefect d;
    d.position = static_cast<int>(st.columnInt(0));
    d.identity = st.columnText(1);
    d.file = st.columnText(2);
    d.line = st.columnInt(3);
    d.message = st.columnText(4);
    d.reappears = st.columnInt(5);
    d.analyzerChange = st.columnInt(6) != 0;
    defects->push_back(std::move(d));
  }
}

// Writes each id as its difference from the one before, which is small when neighbouring defects
// have neighbouring rows. The difference is zigzag-coded, so that small negative ones stay short,
// and cut into groups of 7 bits, lowest first, with the top bit set on every byte but the last.
// The ids 300, 301, 0 give the differences 300, 1, -301, the codes 600, 2, 601 and the bytes D8
// 04, 02, D9 04. unpackRowIds reads this back, and stored databases hold it, so the format is
// fixed.
std::string packRowIds(const std::vector<std::int64_t>& ids) {
  std::string packed;
  // Two bytes per id is an estimate that spares some growing; larger differences take more, and
  // the string then grows by itself.
  packed.reserve(ids.size() * 2);
  std::uint64_t before = 0;
  for (std::int64_t id : ids) {
    // Computed unsigned, where going below zero wraps around by definition; signed overflow would
    // be undefined.
    const std::uint64_t delta = static_cast<std::uint64_t>(id) - before;
    // Zigzag: the shift to the right gives 1 for a negative difference, and 0 minus 1 is a mask of
    // ones that flips the bits. So 0, -1, 1, -2 become 0, 1, 2, 3.
    std::uint64_t zigzag = (delta << 1) ^ (0 - (delta >> 63));
    // The cast keeps the lowest eight bits: seven of the value and the mark that more follow.
    for (; zigzag >= 0x80; zigzag >>= 7) packed += static_cast<char>(zigzag | 0x80);
    packed += static_cast<char>(zigzag);
    before = static_cast<std::uint64_t>(id);
  }
  return packed;
}

// Reverses packRowIds. An empty input is a valid empty list. On false, *ids holds what was read
// before the damaged place and must not be used.
bool unpackRowIds(std::string_view packed, std::vector<std::int64_t>* ids) {
  ids->clear();
  std::uint64_t before = 0;
  for (std::size_t at = 0; at < packed.size();) {
    std::uint64_t zigzag = 0;
    for (int shift = 0;; shift += 7) {
      // Two kinds of damage: the data ends inside a number, or a number runs on too long. Ten
      // groups, with shifts 0 to 63, cover 64 bits; an eleventh would shift by 70, which is
      // undefined for this type.
      if (at == packed.size() || shift > 63) return false;
      const auto byte = static_cast<unsigned char>(packed[at++]);
      zigzag |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    // Undoes the zigzag: an odd code is a negative difference. 601 halves to 300, and flipping its
    // bits gives -301, which brings the 301 before it back to 0.
    before += (zigzag >> 1) ^ (0 - (zigzag & 1));
    ids->push_back(static_cast<std::int64_t>(before));
  }
  return true;
}

// The packed defects rows of a scan, indexed by ordinal. A scan without a scan_rows row gives an
// empty list and true; a value that cannot be unpacked is an error, since a partial list would tie
// defects to wrong rows.
bool scanRowIds(Database& db, std::int64_t scan, std::vector<std::int64_t>* ids, std::string* err) {
  Statement st;
  bool row = false;
  ids->clear();
  if (!st.prepare(db, "SELECT rows FROM scan_rows WHERE scan_id = ?1", err) ||
      !st.bindInt(1, scan, err) || !st.step(&row, err))
    return false;
  if (row && !unpackRowIds(st.columnView(0), ids)) {
    *err = db.path() + ": the rows of scan " + std::to_string(scan) + " in scan_rows are damaged";
    return false;
  }
  return true;
}

// Completes *rows from the scan's own scan_defects rows and stores the result as its scan_rows.
// The caller passes in the rows of the defects carried unchanged, with 0 at the others: {11, 0,
// 13} and an own row with ordinal 1 and defect 42 give {11, 42, 13}. *rows is changed in place. No
// transaction is opened here, so the caller's decides when the result counts.
bool keepScanRows(Database& db, std::int64_t scan, std::vector<std::int64_t>* rows,
                  std::string* err) {
  Statement own, keep;
  // A defect whose row is not known yet comes back as 0, the same mark the packed list uses for
  // "no row here".
  if (!own.prepare(db, "SELECT ordinal, ifnull(defect_id, 0) FROM scan_defects WHERE scan_id = ?1",
                   err) ||
      !own.bindInt(1, scan, err))
    return false;
  for (bool row = true;;) {
    if (!own.step(&row, err)) return false;
    if (!row) break;
    const auto ordinal = static_cast<std::size_t>(own.columnInt(0));
    // The list grows to the highest ordinal seen, in whatever order the rows come, and gaps are
    // filled with 0. Growing only when needed keeps the entries the caller passed in.
    if (ordinal >= rows->size()) rows->resize(ordinal + 1, 0);
    (*rows)[ordinal] = own.columnInt(1);
  }
  // REPLACE, because the scan can already have a list from when it was in progress, with zeros
  // where the own rows stand; the complete list takes its place.
  return keep.prepare(db, "INSERT OR REPLACE INTO scan_rows(scan_id, rows) VALUES (?1, ?2)", err) &&
         keep.bindInt(1, scan, err) && keep.bindBlob(2, packRowIds(*rows), err) && keep.run(err);
}

// Maps each identity of a scan to its file and line, from the two places where version 8 keeps
// them. The line is text, empty when the defect has none.
bool scanPlaces(Database& db, std::int64_t scan, std::unordered_map<std::string, ScanPlace>* places,
                std::string* err) {
  places->clear();
  // Those with a row of their own, then those carried unchanged, where their open row has them.
  sqlite::ReadTransaction reads;
  Statement own, carried;
  // Both reads have to see one state of the database. A commit in between could move defects from
  // scan_defects into the packed list, and they would be counted twice or missed.
  if (!reads.begin(db, err) ||
      !own.prepare(db,
                   "SELECT identity, file, ifnull(line, '') FROM scan_defects WHERE scan_id = ?1",
                   err) ||
      !own.bindInt(1, scan, err))
    return false;
  for (;;) {
    bool row = false;
    if (!own.step(&row, err)) return false;
    if (!row) break;
    // emplace keeps the entry that came first, so a defect's own row, read here, wins over
    // anything the loop below finds for the same identity.
    places->emplace(own.columnText(0), ScanPlace{own.columnText(1), own.columnText(2)});
  }
  std::vector<std::int64_t> ids;
  if (!scanRowIds(db, scan, &ids, err) ||
      !carried.prepare(db, "SELECT identity, file, ifnull(line, '') FROM defects WHERE id = ?1",
                       err))
    return false;
  for (std::int64_t id : ids) {
    bool row = false;
    // A 0 marks a defect with a row of its own, which the loop above has already taken in.
    if (id == 0) continue;
    if (!carried.bindInt(1, id, err) || !carried.step(&row, err)) return false;
    // An id without a defects row is passed over and not reported as an error.
    if (row)
      places->emplace(carried.columnText(0),
                      ScanPlace{carried.columnText(1), carried.columnText(2)});
    // The statement is used again for the next id, and must be reset before another value is
    // bound.
    if (!carried.reset(err)) return false;
  }
  return true;
}

bool incarnationTickets(Database& db, const std::string& identity, std::vector<Ticket>* out,
                        std::string* err) {
  // A ticket tied to a defect is current while that row is open. One not yet tied is current when
  // its identity was never fixed, or when the ticket's scan came after the last fix: with a fix in
  // scan 7, a ticket of scan 9 belongs to the defect that came back, one of scan 5 to the old one.
  // The parentheses are needed because the rule has an OR at its top, which would otherwise escape
  // the test on the identity.
  return tickets(db,
                 "SELECT " TICKET_COLUMNS
                 " FROM tickets t WHERE t.identity = ?1 AND "
                 "(" CURRENT_INCARNATION ") ORDER BY t.id",
                 &identity, out, err);
}

// The oldest created ticket of the identity's current incarnation. When there is none, *found is
// false, *ticket is left as it was, and the call still succeeds.
bool createdTicket(Database& db, const std::string& identity, Ticket* ticket, bool* found,
                   std::string* err) {
  std::vector<Ticket> all;
  if (!incarnationTickets(db, identity, &all, err)) return false;
  *found = false;
  for (const Ticket& t : all) {
    // Tickets being sent, unclear, rejected, kept or gone do not count, even when an older one of
    // them stands first.
    if (t.state != kTicketCreated) continue;
    *ticket = t;
    *found = true;
    break;
  }
  return true;
}

bool earlierIncarnationKeys(Database& db, const std::string& identity,
                            std::vector<std::string>* keys, std::string* err) {
  // A ticket whose incarnation cannot be told (sent without a scan, the identity fixed since)
  // counts as an earlier one's: NULL from the rule means not current.
  Statement st;
  // The opposite of the filter in incarnationTickets, among the tickets that have a key. coalesce
  // turns an undecided NULL into 0, and the NOT then lets the ticket in; without it NULL would
  // stay NULL and the row would drop out of both lists.
  if (!st.prepare(db,
                  "SELECT t.issue_key FROM tickets t WHERE t.identity = ?1 AND t.issue_key IS NOT "
                  "NULL AND NOT coalesce((" CURRENT_INCARNATION "), 0) ORDER BY t.id",
                  err) ||
      !st.bindText(1, identity, err))
    return false;
  keys->clear();
  for (;;) {
    bool row = false;
    if (!st.step(&row, err)) return false;
    if (!row) return true;
    keys->push_back(st.columnText(0));
  }
}

// Whether a created ticket carries this fingerprint, whatever its identity. This also finds the
// tickets imported from the record file, which have none. The state is a literal on purpose, and
// one row is enough.
bool fingerprintCreated(Database& db, const std::string& fingerprint, bool* found,
                        std::string* err) {
  Statement st;
  bool row = false;
  if (!st.prepare(db, "SELECT 1 FROM tickets WHERE fingerprint = ?1 AND state = 'created' LIMIT 1",
                  err) ||
      !st.bindText(1, fingerprint, err) || !st.step(&row, err))
    return false;
  *found = row;
  return true;
}

// Inserts the tickets with id 0 and updates the others, all in one transaction. An update writes
// every field in its list, empty ones as NULL, so it should be given a ticket as read from the
// database and then changed; identity and defect are not among those fields and stay as they are.
bool recordTickets(Database& db, std::vector<Ticket>* changes, std::string* err) {
  Transaction tx;
  Statement insert, update;
  if (!tx.begin(db, err) ||
      !insert.prepare(db,
                      "INSERT INTO tickets(identity, defect_id, issue_key, state, defect_ref, "
                      "fingerprint, scan_id, sent_at, created_at, reply) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                      err) ||
      !update.prepare(db,
                      "UPDATE tickets SET state = ?2, issue_key = ?3, defect_ref = ?4, "
                      "fingerprint = ?5, scan_id = ?6, sent_at = ?7, created_at = ?8, reply = ?9 "
                      "WHERE id = ?1",
                      err))
    return false;
  // The ids are held back here until the commit. Written into *changes at once, a failure would
  // leave tickets with ids that no row has, and a second attempt would update nothing instead of
  // inserting them.
  std::vector<std::int64_t> ids;
  for (const Ticket& t : *changes) {
    if (t.id == 0) {
      if (!bindOptional(insert, 1, t.identity, err) || !bindOptional(insert, 2, t.defectId, err) ||
          !bindOptional(insert, 3, t.issueKey, err) || !insert.bindText(4, t.state, err) ||
          !bindOptional(insert, 5, t.defectRef, err) ||
          !bindOptional(insert, 6, t.fingerprint, err) || !bindOptional(insert, 7, t.scanId, err) ||
          !bindOptional(insert, 8, t.sentAt, err) || !bindOptional(insert, 9, t.createdAt, err) ||
          !bindOptional(insert, 10, t.reply, err) || !insert.run(err) || !insert.reset(err))
        return false;
      // Has to be read before the next insert, which replaces it.
      ids.push_back(db.lastInsertRowId());
    } else {
      if (!update.bindInt(1, t.id, err) || !update.bindText(2, t.state, err) ||
          !bindOptional(update, 3, t.issueKey, err) || !bindOptional(update, 4, t.defectRef, err) ||
          !bindOptional(update, 5, t.fingerprint, err) || !bindOptional(update, 6, t.scanId, err) ||
          !bindOptional(update, 7, t.sentAt, err) || !bindOptional(update, 8, t.createdAt, err) ||
          !bindOptional(update, 9, t.reply, err) || !update.run(err) || !update.reset(err))
        return false;
      ids.push_back(t.id);
    }
  }
  if (!tx.commit(err)) return false;
  // Only now that they count.
  for (std::size_t i = 0; i < changes->size(); ++i) (*changes)[i].id = ids[i];
  return true;
}

// The ticket tied to one defects row, and so to one incarnation, in contrast to createdTicket,
// which goes by identity. With several the oldest is taken; with none *ticket is left unchanged.
bool attachedTicket(Database& db, std::int64_t defectId, Ticket* ticket, bool* found,
                    std::string* err) {
  Statement st;
  bool row = false;
  if (!st.prepare(db,
                  "SELECT " TICKET_COLUMNS
                  " FROM tickets t WHERE t.defect_id = ?1 AND t.state = 'created' ORDER BY t.id "
                  "LIMIT 1",
                  err) ||
      !st.bindInt(1, defectId, err) || !st.step(&row, err))
    return false;
  *found = row;
  if (row) readTicket(st, ticket);
  return true;
}

// The created tickets that can be asked about on the tracker: without a key there is nothing to
// look up.
bool createdTickets(Database& db, std::vector<Ticket>* out, std::string* err) {
  return tickets(db,
                 "SELECT " TICKET_COLUMNS
                 " FROM tickets t WHERE t.state = 'created' AND t.issue_key IS NOT NULL ORDER BY "
                 "t.id",
                 nullptr, out, err);
}

// Stores what the tracker said of each ticket, over what was there before. An empty field becomes
// NULL, so a ticket that was reopened loses its old resolution and with it its triage.
bool recordTrackerStates(Database& db, const std::vector<TrackerState>& states, std::string* err) {
  Transaction tx;
  Statement st;
  if (!tx.begin(db, err) ||
      !st.prepare(db,
                  "UPDATE tickets SET tracker_status = ?2, tracker_category = ?3, "
                  "tracker_resolution = ?4, triage = ?5, tracker_read_at = ?6 WHERE id = ?1",
                  err))
    return false;
  // Taken once, so that all tickets of one reading carry the same time.
  const std::string now = isoNow();
  for (const TrackerState& s : states)
    if (!st.bindInt(1, s.ticketId, err) || !bindOptional(st, 2, s.status, err) ||
        !bindOptional(st, 3, s.category, err) || !bindOptional(st, 4, s.resolution, err) ||
        !bindOptional(st, 5, s.triage, err) || !st.bindText(6, now, err) || !st.run(err) ||
        !st.reset(err))
      return false;
  return tx.commit(err);
}

// Notes a transition the pipeline made itself, without waiting for the next reading of the
// tracker. An empty status or category is bound as NULL, and ifnull then keeps the stored value.
// Reopening also clears resolution and triage, since an open ticket has neither; any other
// transition leaves them.
bool recordOwnTransition(Database& db, std::int64_t ticketId, const std::string& status,
                         const std::string& category, bool reopened, std::string* err) {
  Transaction tx;
  Statement st;
  return tx.begin(db, err) &&
         st.prepare(db,
                    reopened ? "UPDATE tickets SET tracker_status = ifnull(?2, tracker_status), "
                               "tracker_category = ifnull(?3, tracker_category), "
                               "tracker_resolution = NULL, triage = NULL, tracker_read_at = ?4 "
                               "WHERE id = ?1"
                             : "UPDATE tickets SET tracker_status = ifnull(?2, tracker_status), "
                               "tracker_category = ifnull(?3, tracker_category), "
                               "tracker_read_at = ?4 WHERE id = ?1",
                    err) &&
         st.bindInt(1, ticketId, err) && bindOptional(st, 2, status, err) &&
         bindOptional(st, 3, category, err) && st.bindText(4, isoNow(), err) && st.run(err) &&
         tx.commit(err);
}

// The order, by time sent and then id, is that of the partial index tickets_unclear, so SQLite can
// read the rows from it without sorting.
bool unclearTickets(Database& db, std::vector<Ticket>* out, std::string* err) {
  return tickets(db,
                 "SELECT " TICKET_COLUMNS
                 " FROM tickets t WHERE t.state = 'unclear' ORDER BY t.sent_at, t.id",
                 nullptr, out, err);
}

// Turns everything still marked as being sent into unclear: such a mark is written before a
// request and replaced after its reply, so one left over means that the outcome is not known. Call
// it when no sender is at work, as it cannot tell a running request from a lost one.
bool sendingToUnclear(Database& db, int* changed, std::string* err) {
  Transaction tx;
  if (!tx.begin(db, err) ||
      !db.exec("UPDATE tickets SET state = 'unclear' WHERE state = 'sending'", err))
    return false;
  // SQLite keeps the count of the last statement only, so it is read before the next UPDATE
  // replaces it. *changed therefore counts tickets and not their updates.
  const int n = sqlite3_changes(db.handle());
  if (!db.exec("UPDATE ticket_updates SET state = 'unclear' WHERE state = 'sending'", err) ||
      !tx.commit(err))
    return false;
  if (changed != nullptr) *changed = n;
  return true;
}

// Ties tickets without a defect to the open defects row of their identity. The unique index
// defects_open allows one open row per identity, so the subquery has one answer. A ticket left
// over from an earlier incarnation is not current and stays untied. As a single statement it takes
// effect whole or not at all, inside the caller's transaction when there is one.
bool attachTickets(Database& db, std::string* err) {
  return db.exec(
      "UPDATE tickets AS t SET defect_id = (SELECT d.id FROM defects d WHERE d.identity = "
      "t.identity AND d.fixed_in IS NULL) WHERE t.defect_id IS NULL AND t.identity IS NOT NULL "
      "AND EXISTS (SELECT 1 FROM defects d WHERE d.identity = t.identity AND d.fixed_in IS NULL) "
      "AND (" CURRENT_INCARNATION ")",
      err);
}

// Updates with an id have their progress written; those with id 0 are inserted, unless a row with
// the same ticket, kind, defect and round exists. Calling it again with the same new updates
// therefore adds nothing, and that keeps a comment from being sent twice when a day is done again.
bool recordUpdates(Database& db, std::vector<TicketUpdate>* updates, int* inserted,
                   std::string* err) {
  Transaction tx;
  Statement find, insert, repoint, update;
  // A LEFT JOIN, so that an update recorded without a scan is still found; with an inner join it
  // would look new, and the insert would break the unique key.
  if (!tx.begin(db, err) ||
      !find.prepare(db,
                    "SELECT u.id, s.state = ?4 FROM ticket_updates u LEFT JOIN scans s "
                    "ON s.id = u.scan_id WHERE u.ticket_id = ?1 AND u.kind = ?2 AND "
                    "u.defect_id = ?3 AND u.round = ?5",
                    err) ||
      !insert.prepare(db,
                      "INSERT INTO ticket_updates(ticket_id, kind, defect_id, scan_id, state, "
                      "body, marker, reply, sent_at, done_at, round) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                      err) ||
      !repoint.prepare(db, "UPDATE ticket_updates SET scan_id = ?2 WHERE id = ?1", err) ||
      !update.prepare(db,
                      "UPDATE ticket_updates SET state = ?2, reply = ?3, sent_at = ?4, "
                      "done_at = ?5 WHERE id = ?1",
                      err))
    return false;
  std::vector<std::int64_t> ids;
  int made = 0;
  for (const TicketUpdate& u : *updates) {
    // The body and marker are not written here: the text stays as it was first made, so that the
    // marker still finds the comment on the tracker.
    if (u.id != 0) {
      if (!update.bindInt(1, u.id, err) || !update.bindText(2, u.state, err) ||
          !bindOptional(update, 3, u.reply, err) || !bindOptional(update, 4, u.sentAt, err) ||
          !bindOptional(update, 5, u.doneAt, err) || !update.run(err) || !update.reset(err))
        return false;
      ids.push_back(u.id);
      continue;
    }
    bool row = false;
    if (!find.bindInt(1, u.ticketId, err) || !find.bindText(2, u.kind, err) ||
        !find.bindInt(3, u.defectId, err) || !find.bindText(4, kScanAbandoned, err) ||
        !find.bindInt(5, u.round, err) || !find.step(&row, err))
      return false;
    const std::int64_t existing = row ? find.columnInt(0) : 0;
    // Whether the scan that called for the existing update was abandoned, which makes this the
    // same day done again.
    const bool abandoned = row && find.columnInt(1) != 0;
    if (!find.reset(err)) return false;
    if (existing != 0) {
      // The update moves over to the new scan and keeps its state and text: one that is already
      // done stays done and is not sent a second time. Under a scan that was not abandoned it
      // stays where it is.
      if (abandoned && u.scanId != 0 &&
          (!repoint.bindInt(1, existing, err) || !repoint.bindInt(2, u.scanId, err) ||
           !repoint.run(err) || !repoint.reset(err)))
        return false;
      // The caller gets the id of the existing row, but the other fields of its struct stay as it
      // filled them, and can differ from what is stored.
      ids.push_back(existing);
      continue;
    }
    if (!insert.bindInt(1, u.ticketId, err) || !insert.bindText(2, u.kind, err) ||
        !insert.bindInt(3, u.defectId, err) || !bindOptional(insert, 4, u.scanId, err) ||
        !insert.bindText(5, u.state, err) || !bindOptional(insert, 6, u.body, err) ||
        !bindOptional(insert, 7, u.marker, err) || !bindOptional(insert, 8, u.reply, err) ||
        !bindOptional(insert, 9, u.sentAt, err) || !bindOptional(insert, 10, u.doneAt, err) ||
        !insert.bindInt(11, u.round, err) || !insert.run(err) || !insert.reset(err))
      return false;
    ids.push_back(db.lastInsertRowId());
    ++made;
  }
  // As in recordTickets, ids and count are handed out after the commit, so a failure leaves the
  // caller's values alone.
  if (!tx.commit(err)) return false;
  for (std::size_t i = 0; i < updates->size(); ++i) (*updates)[i].id = ids[i];
  if (inserted != nullptr) *inserted = made;
  return true;
}

// The updates still to be settled, oldest first, with their ticket's key and what the tracker last
// said of it. Updates of a ticket that is no longer in state created are left out. The states are
// literals so that the partial index ticket_updates_open can serve the query.
bool openUpdates(Database& db, std::vector<TicketUpdate>* out, std::string* err) {
  Statement st;
  if (!st.prepare(db,
                  "SELECT u.id, u.ticket_id, u.kind, u.defect_id, ifnull(u.scan_id, 0), u.state, "
                  "ifnull(u.body, ''), ifnull(u.marker, ''), ifnull(u.reply, ''), "
                  "ifnull(u.sent_at, ''), ifnull(u.done_at, ''), t.issue_key, u.round, "
                  "ifnull(t.triage, ''), ifnull(t.tracker_category, ''), "
                  "ifnull(t.tracker_resolution, ''), t.tracker_read_at IS NOT NULL "
                  "FROM ticket_updates u JOIN tickets t ON t.id = u.ticket_id "
                  "WHERE u.state IN ('pending', 'sending', 'unclear') AND t.state = 'created' "
                  "ORDER BY u.id",
                  err))
    return false;
  out->clear();
  for (;;) {
    bool row = false;
    if (!st.step(&row, err)) return false;
    if (!row) return true;
    // The numbers are positions in the SELECT above, so a column added there goes at the end.
    TicketUpdate u;
    u.id = st.columnInt(0);
    u.ticketId = st.columnInt(1);
    u.kind = st.columnText(2);
    u.defectId = st.columnInt(3);
    u.scanId = st.columnInt(4);
    u.state = st.columnText(5);
    u.body = st.columnText(6);
    u.marker = st.columnText(7);
    u.reply = st.columnText(8);
    u.sentAt = st.columnText(9);
    u.doneAt = st.columnText(10);
    u.issueKey = st.columnText(11);
    u.round = static_cast<int>(st.columnInt(12));
    u.ticketTriage = st.columnText(13);
    u.ticketCategory = st.columnText(14);
    u.ticketResolution = st.columnText(15);
    // Tells a ticket the tracker was never read for from one that was read and has no resolution
    // or triage; both give empty texts above.
    u.ticketRead = st.columnInt(16) != 0;
    out->push_back(std::move(u));
  }
}

// Closes a ticket that the tracker no longer has, together with its open updates, which get the
// same reply. Updates already done, refused or dropped keep their state as history. Both changes
// share one transaction, so no open update is left behind on a ticket that is gone.
bool ticketGone(Database& db, std::int64_t ticketId, const std::string& reply, std::string* err) {
  Transaction tx;
  Statement ticket, updates;
  return tx.begin(db, err) &&
         ticket.prepare(db, "UPDATE tickets SET state = 'gone', reply = ?2 WHERE id = ?1", err) &&
         ticket.bindInt(1, ticketId, err) && ticket.bindText(2, reply, err) && ticket.run(err) &&
         updates.prepare(db,
                         "UPDATE ticket_updates SET state = 'gone', reply = ?2, done_at = ?3 "
                         "WHERE ticket_id = ?1 AND state IN ('pending', 'sending', 'unclear')",
                         err) &&
         updates.bindInt(1, ticketId, err) && updates.bindText(2, reply, err) &&
         updates.bindText(3, isoNow(), err) && updates.run(err) && tx.commit(err);
}
