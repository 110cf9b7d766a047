// What the dashboard shows, read from the pipeline's database in one go: the committed scans,
// every incarnation of a defect they saw, the figures per scan, and the last runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sqlite.h"
#include "ticket_standing.h"

// The newest schema this program understands (PRAGMA user_version of defects.db). It reads
// every version from 1 on (version 1 knows no baseline owners; version 3 only changed indexes;
// the versions before 4 know no suppressions and no analyzer changes, those before 5 no runs;
// version 6 adds nothing it reads; those before 7 no ticket states read back from the tracker;
// from version 8 on an open row's last_seen is not kept, as every committed scan finds every
// open row).
inline constexpr int kSchemaVersion = 8;

// How many of the last runs the snapshot holds.
inline constexpr std::size_t kRunsShown = 30;

struct Scan {
  std::int64_t id = 0;
  std::string date;  // YYYY-MM-DD
  std::string commit;
  std::string tag;
  std::string cppcheckVersion;
  bool baseline = false;
  std::int64_t ticketsCreated = 0;
  std::int64_t ticketsUpdated = 0;
  std::string analyzerChange;  // why its analyzer is not the scan's before (empty: the same)
};

// One incarnation of a defect, its texts decoded (the database keeps them XML-escaped, as the
// defect lists carry them).
struct Defect {
  std::string identity;
  std::string file;  // as the report writes it: teskal/...
  std::int64_t line = 0;
  std::int64_t column = 0;
  std::string checker;
  std::string severity;
  std::string message;
  std::string cwe;
  std::string author;
  std::string mail;
  bool baselineOwner = false;  // author and mail are the file's last commit at the scan that
                               // first saw the defect, which was there already: not
                               // necessarily who brought it
  std::string account;
  std::string ticket;  // the tracker's key; empty when it has none
  // Its ticket as the sender last read it back: the status's name and the resolution (empty
  // when not read, or none), and what a person's decision makes of it (ticket_standing.h).
  std::string ticketStatus;
  std::string ticketResolution;
  Standing standing = Standing::kUnread;
  int firstSeen = 0;  // index into Snapshot::scans
  int lastSeen = 0;
  int fixedIn = -1;           // index into Snapshot::scans; -1 while open
  bool suppressed = false;    // closed by a cppcheck-suppress comment, not fixed
  bool analyzerNew = false;   // came with an analyzer change on a line no commit touched
  bool analyzerGone = false;  // gone with an analyzer change from such a line

  bool open() const { return fixedIn < 0; }
  // A person resolved its ticket with one of JIRA_TRIAGE_RESOLUTIONS: found, but counted apart.
  bool triaged() const { return standing == Standing::kTriaged; }
};

// Open, new and fixed defects after one scan. A baseline scan counts nothing as new: what it
// found is the starting point, in `baseline`. A defect a cppcheck-suppress comment silenced
// is suppressed, not fixed.
struct ScanFigures {
  std::int64_t open = 0;
  std::int64_t added = 0;
  std::int64_t fixed = 0;
  std::int64_t suppressed = 0;
  std::int64_t baseline = 0;
  std::int64_t analyzerNew = 0;   // of `added`: came with an analyzer change, no ticket
  std::int64_t analyzerGone = 0;  // of `fixed`: gone with it, no fix comment
};

// A run of the daily runner, as the ledger recorded it; texts as the runner said them.
struct Run {
  std::string started;  // ISO 8601 local time
  bool failed = false;
  std::string cause, fix;  // of a failed run; either may be empty
  int scan = -1;           // its day's scan (index into Snapshot::scans) when that counted
  bool ticketsKnown = false;
  std::int64_t ticketsCreated = 0, ticketsUpdated = 0;
};

struct Snapshot {
  std::vector<Scan> scans;           // committed, oldest first
  std::vector<Defect> defects;       // newest first: by first seen, then file and line
  std::vector<ScanFigures> figures;  // one per scan
  std::int64_t unassigned = 0;       // new in the latest scan and without an account
  // Of the defects open after the latest scan: those whose ticket a person triaged (not counted
  // open now), and those whose ticket a person closed otherwise (still counted open).
  std::int64_t triaged = 0;
  std::int64_t closedStillFound = 0;
  std::vector<Run> runs;        // the last kRunsShown, newest first
  std::int64_t failedRuns = 0;  // the runs since the last good one, all of them

  bool empty() const { return scans.empty(); }
  const Scan& latest() const { return scans.back(); }
  const ScanFigures& today() const { return figures.back(); }
  // Open now: the defects the latest scan finds, less the triaged ones.
  std::int64_t openNow() const { return today().open - triaged; }
};

// Reads the snapshot from `db`. Refuses a database of a schema version this program does not
// know. False with "PATH: reason" in *err.
bool readSnapshot(sqlite::Database& db, Snapshot* snapshot, std::string* err);
