// defects.db for the dashboard's tests and benchmark, with the pipeline's schema, and a
// history of daily scans recorded the way the daily run records them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sqlite.h"

// Creates the database `path` (which must not exist yet) with the pipeline's schema and
// leaves it open in *db. The only place the tests know how the database is made.
bool createDefectsDb(const std::string& path, sqlite::Database* db, std::string* err);

// The same with the schema of an earlier `version`, as the programs of that version made it.
bool createDefectsDbAtVersion(const std::string& path, int version, sqlite::Database* db,
                              std::string* err);

// A defect as a day's report shows it; texts as the defect lists carry them (XML-escaped).
struct SeenDefect {
  std::string identity;
  std::string file;
  std::int64_t line = 1;
  std::string checker = "nullPointer";
  std::string severity = "error";
  std::string message = "Null pointer dereference: p";
  std::string author = "Ann";
  std::string mail = "ann@orvex.test";
  std::string account = "ann";
  std::int64_t column = 0;
  std::string cwe;
};

struct Day {
  std::string date;  // DD-MM-YYYY, as the lists' scan_date
  std::vector<SeenDefect> seen;
  std::vector<std::pair<std::string, std::string>> tickets;  // identity, key: created this day
  std::int64_t ticketsUpdated = 0;
  std::string commit;
  std::string tag;
  std::string cppcheckVersion = "2.10";
};

// A made-up year of a large code base, written straight into a new database `path`: `scans`
// committed daily scans from 2024-01-01 (the first a baseline), `open` defects open after the
// last and `fixed` more fixed on the way, spread over 200 directories, 60 checkers and 150
// authors (the baseline's as baseline owners); every defect first seen after the baseline has
// a ticket. Deterministic.
bool generateDefectsDb(const std::string& path, int scans, int open, int fixed, std::string* err);

// Committed scans, one per record(), each with the good run that made it; and failed runs.
// The first scan is the baseline.
class History {
 public:
  explicit History(sqlite::Database& db) : db_(db) {}

  // Records a scan that saw exactly day.seen: an identity open before is carried (its row
  // takes the new file and line), any other starts a new incarnation (on the baseline, its
  // author a baseline owner), and an open identity not seen is fixed in this scan. Its run
  // began at 06:30 of day.date and created day.tickets. False with SQLite's message in *err.
  bool record(const Day& day, std::string* err);

  // A run that failed with `cause` and `fix`, begun at `time` (HH:MM:SS) of `date`
  // (DD-MM-YYYY); with `scanState` the scan of the day it began, left in that state
  // ('open', 'pending', 'abandoned'), else none (it stopped before).
  bool failedRun(const std::string& date, const std::string& time, const std::string& cause,
                 const std::string& fix, const char* scanState, std::string* err);

  // Adds a scan in another state ('pending', 'abandoned'), touching no defect.
  bool uncommitted(const std::string& date, const char* state, std::string* err);

 private:
  sqlite::Database& db_;
  int scans_ = 0;
};
