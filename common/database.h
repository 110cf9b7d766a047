// defects.db, the pipeline's memory: one SQLite file in the working directory holding every
// scan, every incarnation of a defect (first seen .. fixed), every ticket, and the journal of
// the day in progress. openDatabase() opens it and brings its schema up to date; the queries
// here are the ones more than one program needs. Every change is one transaction.
//
// Values are stored as the reports and lists carry them (XML-escaped text); a reader that puts
// them into HTML, CSV or SARIF decodes or escapes them as its format needs.
// Times are local time as ISO 8601 with the offset (isoTime(), dates.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "run_states.h"
#include "scan_states.h"
#include "sqlite.h"

extern const char kDatabaseFile[];  // defects.db

// The schema this program writes; PRAGMA user_version holds the database's.
constexpr int kSchemaVersion = 8;

// Opens ./defects.db read-write (created when missing) in WAL mode with foreign keys on and a
// busy timeout, and migrates it to kSchemaVersion in one transaction. When the database is
// made, the tickets of ./jira_created.tsv (an installation from before the database) are
// imported in the same transaction. A database of a newer schema than this program knows is
// refused and left untouched, and so is a file shorter than its header says (cut short: SQLite
// would find that out only when it reads a page that is not there). False with "defects.db:
// reason" in *err; databaseTrouble says what to do.
bool openDatabase(sqlite::Database* db, std::string* err);

// The same for a database at `path`, importing `recordFile` when it is made (none when empty).
bool openDatabaseAt(const std::string& path, const std::string& recordFile, sqlite::Database* db,
                    std::string* err);

// The same, made or migrated only up to schema `version` (1 .. kSchemaVersion): the database
// the programs of that version leave, for the tests of a migration. One of a later version is
// left as it is.
bool openDatabaseAtVersion(const std::string& path, const std::string& recordFile, int version,
                           sqlite::Database* db, std::string* err);

// ---- when defects.db cannot be used ----------------------------------------------------------

// What a program that stops on defects.db says: the cause in words an operator can act on, and
// the fix (each a line of its own: "program: CAUSE", "program: fix: FIX").
struct DatabaseTrouble {
  std::string cause;
  std::string fix;
};

// For a failure `err` of openDatabase, or of any statement on `db` since: what was wrong with
// the file (damaged, not a database, of a newer schema, locked by another process, not
// writable by this account, on a full file system) and what to do. False when the failure is
// not the file's (a fault of the program, a check of its own): `err` is all there is to say.
bool databaseTrouble(const sqlite::Database& db, const std::string& err, DatabaseTrouble* trouble);

// What databaseTrouble finds out, for the decision below.
struct DatabaseFacts {
  std::string path;  // defects.db
  std::string err;   // the failure's message
  int code = 0;      // SQLite's extended result code of the failure (0: none)
  int sysErrno = 0;  // the operating system's, with it
  std::string cut;   // how the file is cut short ("8192 of the 77824 bytes its header names")
  int newer = 0;     // its schema version, when newer than kSchemaVersion
  std::vector<std::string> holders;  // the other processes that have it open
  std::string account;               // who runs this program
  std::string unwritable;            // what of it this account cannot write: "defects.db
                                     // (owner pat, mode 0444)"
};

// The decision: the trouble of these facts; false when the failure is none of the file's.
bool describeTrouble(const DatabaseFacts& facts, DatabaseTrouble* trouble);

// ---- scans ----------------------------------------------------------------------------------

// scans.state: kScanOpen, kScanPending, kScanCommitted, kScanAbandoned (scan_states.h).

// The day in progress: the scan in state 'open' or 'pending' (there is at most one). *id is 0
// when there is none.
bool currentScan(sqlite::Database& db, std::int64_t* id, std::string* state, std::string* err);

// The scan in state 'pending' (recorded, not yet committed); *id is 0 when there is none, as
// when the sender is run by hand outside a day.
bool pendingScan(sqlite::Database& db, std::int64_t* id, std::string* err);

// The last committed scan; *id is 0 before the first.
bool lastCommittedScan(sqlite::Database& db, std::int64_t* id, std::string* err);

// What the last committed scan looked at: the commit it scanned and its report's SHA-256
// ("sha256:HEX"). Both empty before the first scan; each empty when that scan could not tell
// it (no checkout, no report).
struct ScannedBefore {
  std::string commit;
  std::string reportKey;
};
bool lastScanned(sqlite::Database& db, ScannedBefore* before, std::string* err);

// One defect of a day's list (new: results.xml order; fixed: current_fixed_diff.xml order).
struct DayDefect {
  int position = 0;  // in the list, from 0
  std::string identity;
  std::string file;  // as the report writes it: teskal/...
  std::int64_t line = 0;
  std::string message;          // msg, as written
  std::int64_t reappears = 0;   // new: the fixed incarnation it takes up again (0: none)
  bool analyzerChange = false;  // new: appeared with an analyzer change on a line no commit of
                                // the window touched (ANALYZER_CHANGE=quiet): no ticket
};

// The pending scan's new defects in results.xml order: the k-th issue of jj.txt was made from
// the k-th of them. *scanId is the pending scan (0, and the list empty, when none is pending).
bool pendingNewDefects(sqlite::Database& db, std::int64_t* scanId, std::vector<DayDefect>* defects,
                       std::string* err);

// ---- a scan's defects -------------------------------------------------------------------------

// The defects row of each defect of a scan's report, in report order, as scan_rows keeps them:
// each id as its difference from the one before (the first's from 0), zigzag (the sign in the
// lowest bit), seven bits a byte from the lowest, the high bit set on every byte of an id but
// its last. An id of 0 stands for none.
std::string packRowIds(const std::vector<std::int64_t>& ids);
// False when `packed` ends inside an id, or holds one of more than 64 bits.
bool unpackRowIds(std::string_view packed, std::vector<std::int64_t>* ids);

// The scan_rows of scan `scan`, unpacked; empty when it has none.
bool scanRowIds(sqlite::Database& db, std::int64_t scan, std::vector<std::int64_t>* ids,
                std::string* err);

// Completes `rows` (a scan's rows in report order, as far as known) with the rows that scan
// `scan`'s scan_defects name, each at its ordinal (`rows` grown as needed), and keeps them as
// its scan_rows. Within the caller's transaction.
bool keepScanRows(sqlite::Database& db, std::int64_t scan, std::vector<std::int64_t>* rows,
                  std::string* err);

// Where scan `scan` (the day in progress, or the last committed one) finds each of its
// defects, by identity: its file as the report writes it and its line (empty when it has
// none). Those carried unchanged from the scan before it have no scan_defects row: their open
// defects row holds where they are.
struct ScanPlace {
  std::string file;
  std::string line;
};
bool scanPlaces(sqlite::Database& db, std::int64_t scan,
                std::unordered_map<std::string, ScanPlace>* places, std::string* err);

// ---- tickets --------------------------------------------------------------------------------

// tickets.state
extern const char kTicketSending[];   // the request is going out; outcome not yet known
extern const char kTicketUnclear[];   // the request went out, the answer did not come back whole
extern const char kTicketCreated[];   // the tracker created it; issue_key is its key
extern const char kTicketRejected[];  // the tracker refused the element
extern const char kTicketKept[];      // not delivered, waits in outbox/: the last request
                                      // certainly created nothing (no connection, 503)
extern const char kTicketGone[];      // it was created, and is no longer on the tracker

// One row of tickets. Empty strings and 0 stand for NULL.
struct Ticket {
  std::int64_t id = 0;
  std::string identity;  // empty for records imported from jira_created.tsv
  std::int64_t defectId = 0;
  std::string issueKey;
  std::string state;
  std::string defectRef;  // the payload's ||ID|| value
  std::string fingerprint;
  std::int64_t scanId = 0;  // the day it was sent for
  std::string sentAt;
  std::string createdAt;
  std::string reply;  // what the tracker said: the element's errors, why the outcome is unclear
  // What the tracker showed of it when the sender last read it back (schema 7): its status, the
  // status's category key, its resolution, and the triage that resolution made
  // (ticket_standing.h). Empty: not read, or none.
  std::string trackerStatus;
  std::string trackerCategory;
  std::string trackerResolution;
  std::string triage;
  std::string trackerReadAt;
};

// The tickets of `identity` that belong to its current incarnation, any state, oldest first.
// A ticket belongs to it when it is attached to the defect row that is open now, or when it is
// not attached yet and was sent after the identity's last incarnation was fixed (or the
// identity never had one fixed). So a defect that was fixed and came back is a new
// incarnation, which the tickets of the old one do not cover.
bool incarnationTickets(sqlite::Database& db, const std::string& identity,
                        std::vector<Ticket>* tickets, std::string* err);

// Whether one of incarnationTickets() is 'created' (*ticket is then the first such).
bool createdTicket(sqlite::Database& db, const std::string& identity, Ticket* ticket, bool* found,
                   std::string* err);

// The keys of `identity`'s tickets that do not belong to its current incarnation (those of a
// fixed one, or of one that cannot be told), oldest first: a ticket found on the tracker under
// the identity's label with such a key is not this incarnation's.
bool earlierIncarnationKeys(sqlite::Database& db, const std::string& identity,
                            std::vector<std::string>* keys, std::string* err);

// Whether a ticket with this fingerprint was created (the rule for issues without identity:
// the sender run by hand, and the tickets imported from jira_created.tsv).
bool fingerprintCreated(sqlite::Database& db, const std::string& fingerprint, bool* found,
                        std::string* err);

// Records state changes in one transaction: a ticket with id 0 is inserted (and gets its id),
// any other is updated (state, issue_key, defect_ref, fingerprint, scan_id, sent_at,
// created_at, reply). All or nothing.
bool recordTickets(sqlite::Database& db, std::vector<Ticket>* tickets, std::string* err);

// The first 'created' ticket attached to the defect row `defectId` (*found false when none).
bool attachedTicket(sqlite::Database& db, std::int64_t defectId, Ticket* ticket, bool* found,
                    std::string* err);

// Every ticket in state 'created', oldest first: those whose state the sender reads back.
bool createdTickets(sqlite::Database& db, std::vector<Ticket>* tickets, std::string* err);

// What the tracker shows of a ticket now, as read back.
struct TrackerState {
  std::int64_t ticketId = 0;
  std::string status;
  std::string category;
  std::string resolution;  // "" for none
  std::string triage;      // "" for none
};

// Records the states read back, with the time, in one transaction.
bool recordTrackerStates(sqlite::Database& db, const std::vector<TrackerState>& states,
                         std::string* err);

// Records where the pipeline's own transition left the ticket (`status`, of `category`; either
// empty: as it was); a reopen also clears the resolution (a reopened issue has none) and with it
// the triage. One transaction.
bool recordOwnTransition(sqlite::Database& db, std::int64_t ticketId, const std::string& status,
                         const std::string& category, bool reopened, std::string* err);

// Tickets in state 'unclear', the oldest sent first.
bool unclearTickets(sqlite::Database& db, std::vector<Ticket>* tickets, std::string* err);

// Tickets left 'sending' by a sender that died with its request out become 'unclear', in one
// transaction; *changed (when given) is how many. Ticket updates left 'sending' become
// 'unclear' with them (not counted).
bool sendingToUnclear(sqlite::Database& db, int* changed, std::string* err);

// Attaches every ticket that is not attached yet to the open defect row of its identity, when
// it belongs to that incarnation (the rule of incarnationTickets). Runs within the caller's
// transaction (ledger commit's), so it opens none of its own.
bool attachTickets(sqlite::Database& db, std::string* err);

// ---- ticket updates ---------------------------------------------------------------------------

// ticket_updates.kind
extern const char kUpdateFixedComment[];       // the defect is fixed: a comment
extern const char kUpdateSuppressedComment[];  // a cppcheck-suppress comment silenced it: a
                                               // comment (in place of the fixed one)
extern const char kUpdateResolve[];            // then the resolve transition
extern const char kUpdateReappearedComment[];  // the defect came back: a comment
extern const char kUpdateReopen[];             // then the reopen transition
// A fix (or a suppression) or a return told on a day that was abandoned, which the day done
// again contradicts: taken back with a comment that says why, and the opposite transition.
extern const char kUpdateFixWithdrawnComment[];     // the fix (suppression) did not hold: a comment
extern const char kUpdateFixWithdrawnReopen[];      // then the reopen transition
extern const char kUpdateReturnWithdrawnComment[];  // the return did not hold: a comment
extern const char kUpdateReturnWithdrawnResolve[];  // then the resolve transition
extern const char kUpdateStillOpenComment[];  // a person closed the ticket while the scan still
                                              // finds its defect: a comment
                                              // (JIRA_ON_STILL_OPEN=comment)

// ticket_updates.state
extern const char kUpdatePending[];  // recorded; nothing of it has reached the tracker
extern const char kUpdateSending[];  // the request is going out; outcome not yet known
extern const char kUpdateUnclear[];  // the request went out, the answer did not come back whole
extern const char kUpdateDone[];     // the tracker has it, or there was nothing left to do
extern const char kUpdateRefused[];  // the tracker said no (a transition its workflow does not
                                     // offer, or refuses): left alone
extern const char kUpdateGone[];     // the ticket is no longer on the tracker: left alone
extern const char kUpdateDropped[];  // not sent: before it went out, a person triaged the ticket
                                     // (or reopened it, for a still-open comment)

// One row of ticket_updates. Empty strings and 0 stand for NULL.
struct TicketUpdate {
  std::int64_t id = 0;
  std::int64_t ticketId = 0;
  std::string kind;
  std::int64_t defectId = 0;  // the incarnation fixed, or the fixed one that came back
  int round = 0;              // told again after it was taken back: 1, 2, ...
  std::int64_t scanId = 0;    // the scan that called for it
  std::string state;
  std::string body;    // a comment's text
  std::string marker;  // the text in the comment that finds it again among the issue's comments
  std::string reply;
  std::string sentAt;
  std::string doneAt;
  std::string issueKey;  // read along from the ticket; not written
  // Read along from the ticket (openUpdates), as last read back: whether it was, its status's
  // category, its resolution and the triage that made. Not written.
  bool ticketRead = false;
  std::string ticketCategory;
  std::string ticketResolution;
  std::string ticketTriage;
};

// Records updates in one transaction. One with id 0 is new: it is inserted, unless its ticket
// has that kind of update for that incarnation and round already; then that row stays as it is (and
// *id is its id), except that one called for by a scan since abandoned passes to this update's scan
// (the day was done again). Any other is updated (state, reply, sent_at, done_at). All or nothing;
// *inserted (when given) counts the rows made.
bool recordUpdates(sqlite::Database& db, std::vector<TicketUpdate>* updates, int* inserted,
                   std::string* err);

// The updates not finished ('pending', 'sending', 'unclear') of tickets that are still on the
// tracker, oldest first, with their ticket's key.
bool openUpdates(sqlite::Database& db, std::vector<TicketUpdate>* updates, std::string* err);

// The ticket is no longer on the tracker: it and its unfinished updates become 'gone', with
// `reply`, in one transaction.
bool ticketGone(sqlite::Database& db, std::int64_t ticketId, const std::string& reply,
                std::string* err);
