// The day as a unit: the ledger's four steps around the daily run, over defects.db and the
// working directory. Each prints what it did to `out` and returns false with the reason in
// *err when the day cannot go on.
//
//   recover  a day that did not commit is undone: its files put back from the snapshot, its
//            recorded rows deleted (with the ticket updates it called for that never went
//            out), the scan marked abandoned, tickets and updates left 'sending' made
//            'unclear'; a run that died without recording itself (runs.h) is recorded as
//            failed. Nothing to do when every day committed. Safe to run again.
//   begin    a new scan (state 'open') and the snapshot of what the day will change.
//   record   after automate: the pairing file gives every defect of today's report its
//            identity (with JIRA_ON_FIXED not off, a defect that came back within REOPEN_DAYS
//            takes up the identity of its fixed incarnation that had a ticket; whatever they
//            say, one whose fixed incarnation's ticket a person triaged); a defect that
//            is not new and has no owner yet (the baseline's, a report's from before the
//            database) gets its file's last commit at the commit scanned, one history walk for
//            all of their files; the scan, its defects and the day's new and fixed lists are
//            stored (state 'pending').
//   commit   after the tickets went out: the pending scan is applied to the defects (first
//            sightings, last seen, fixed, the owners found, marked baseline), tickets attached
//            (a defect that came back takes its old ticket along), the scan 'committed', the
//            snapshot dropped. The next day compares with this one. Given `record` (ledger
//            close), the run is recorded with its scan in the same transaction.
//   fail     the runner's cause of a failed day, kept with the scan for recover to report.
//   summary  the figures of the newest recorded scan (pending or committed), for the runner's
//            summary line: KEY=VALUE lines COMMIT, DEFECTS, NEW, FIXED, BASELINE (0 or 1);
//            nothing when no scan was recorded.
#pragma once

#include <ostream>
#include <string>

#include "runs.h"
#include "sqlite.h"

bool recoverDay(sqlite::Database& db, std::ostream& out, std::string* err);
bool beginDay(sqlite::Database& db, std::ostream& out, std::string* err);
bool recordDay(sqlite::Database& db, std::ostream& out, std::string* err);
bool commitDay(sqlite::Database& db, std::ostream& out, std::string* err);
bool commitDay(sqlite::Database& db, std::ostream& out, std::string* err, const RunRow& record);
bool failDay(sqlite::Database& db, const std::string& cause, std::ostream& out, std::string* err);
bool summaryDay(sqlite::Database& db, std::ostream& out, std::string* err);
