// The runs of the daily runner in defects.db (runs), for the morning page: ledger close records
// each run at its end, ledger recover a run it finds dead (its day left open without a record).
#pragma once

#include <cstdint>
#include <string>

#include "sqlite.h"

struct RunRow {
  std::string startedAt;    // ISO 8601 local time
  std::string finishedAt;   // empty: the run did not finish
  std::int64_t scanId = 0;  // the day's scan the run began; 0: none
  bool failed = false;
  std::string cause, fix;     // of a failed run; either may be empty
  bool ticketsKnown = false;  // its sender finished and said what it did
  std::int64_t ticketsCreated = 0, ticketsUpdated = 0;
};

// Inserts `run`, within the caller's transaction.
bool insertRun(sqlite::Database& db, const RunRow& run, std::string* err);
